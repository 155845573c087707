#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "cli/program.h"

namespace {

// `tolvu serve ...` runs the server program that lies beside this one, with the same arguments:
// the HTTP library it links would slow the start of every one-page run.
int runServer(char** argv) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]);
  program = program.substr(0, program.rfind('/') + 1) + "tolvu-serve";
  argv[0] = program.data();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "tolvu: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "serve") return runServer(argv + 1);
  try {
    return runProgram(argc, argv);
  } catch (const std::exception& error) {  // out of memory or threads: a failure, not a crash
    std::fprintf(stderr, "tolvu: %s\n", error.what());
    return 1;
  }
}
