#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/program.h"
#include "preview/settings.h"

using namespace tolvu;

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

#ifdef TOLVU_STATIC_BUILD
// This program is linked statically, so it starts fast but cannot load the highlighting plugin (a
// library that needs the C++ runtime and Qt). A command line that asks for highlighting runs its
// dynamically linked twin instead, which reads the same line the same way and loads the plugin.
// The twin comes with the plugin, beside this program in a build and in the plugin folder once
// installed; without it the run goes on here, and the code stays plain.
// The settings file may ask for highlighting too; the twin is then told so on its command line.
void runHighlightingTwin(int argc, char** argv) {
  bool asked = false, noConfig = false;
  for (int i = 1; i < argc && !asked; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    asked = argument == "--highlight" || argument.starts_with("--highlight=");
    noConfig = noConfig || argument == "--no-config";
  }
  std::vector<char*> arguments(argv, argv + argc + 1);
  static char highlightFlag[] = "--highlight";
  if (!asked && !noConfig) {
    const auto path = settingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const auto settings = path ? readSettings(*path) : std::variant<Settings, SettingsError>(Settings{});
    const auto* read = std::get_if<Settings>(&settings);
    if (read && read->highlight.value_or(false)) {
      arguments.insert(arguments.begin() + 1, highlightFlag);
      asked = true;
    }
  }
  if (!asked) return;
  argv = arguments.data();
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  const std::string_view path(self, static_cast<std::size_t>(length));
  const std::string folder(path.substr(0, path.rfind('/') + 1));
  char* const name = argv[0];
  for (std::string twin : {folder + "tolvu-dynamic", folder + TOLVU_BIN_TO_PLUGIN_DIR "/tolvu-dynamic"}) {
    if (::access(twin.c_str(), X_OK) != 0) continue;
    argv[0] = twin.data();
    ::execv(twin.c_str(), argv);
  }
  argv[0] = name;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "serve") return runServer(argv + 1);
#ifdef TOLVU_STATIC_BUILD
  runHighlightingTwin(argc, argv);
#endif
  try {
    return runProgram(argc, argv);
  } catch (const std::exception& error) {  // out of memory or threads: a failure, not a crash
    std::fprintf(stderr, "tolvu: %s\n", error.what());
    return 1;
  }
}
