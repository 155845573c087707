#include <limits.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/program.h"
#include "platform/platform.h"
#include "preview/settings.h"

using namespace tolvu;

namespace {

// `tolvu serve ...` runs the server program that lies beside this one, with the same arguments:
// the server's code and threads stay out of the one-page program, which starts the faster.
int runServer(char** argv) {
  std::string program = platform::executablePath();
  if (program.empty()) program = argv[0];
  program = program.substr(0, program.rfind('/') + 1) + "tolvu-serve";
  argv[0] = program.data();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "tolvu: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

#ifdef TOLVU_STATIC_BUILD
// This program is linked statically, so it starts fast; it holds both dialects (docs/programs.md).
// A run that asks for highlighting goes to a twin that reads the same command line the same way:
// the plugin is a library that needs the C++ runtime and Qt, which only the dynamically linked
// twin, tolvu-dynamic, can load. It comes with the plugin, beside this program in a build and in
// the plugin folder once installed; without it the run goes on here, and the code stays plain. The
// settings file may ask for highlighting too (read here only when the command line does not say);
// the twin is then told so on its command line.
struct Handover {
  bool highlight = false;
  bool highlightFromSettings = false;  // asked by the settings file, not on the command line
};

Handover handoverOf(int argc, char** argv) {
  Handover wanted;
  bool noConfig = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    wanted.highlight = wanted.highlight || argument == "--highlight" || argument.starts_with("--highlight=");
    noConfig = noConfig || argument == "--no-config";
  }
  if (!noConfig && !wanted.highlight) {
    const auto path = settingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const auto settings = path ? readSettings(*path) : std::variant<Settings, SettingsError>(Settings{});
    if (const auto* read = std::get_if<Settings>(&settings)) {
      if (read->highlight.value_or(false)) wanted.highlight = wanted.highlightFromSettings = true;
    }
  }
  return wanted;
}

// Runs the first of `programs` that can run, with `argv` (whose first entry it replaces); returns
// when none could.
void runTwin(char** argv, std::initializer_list<const char*> programs) {
  const std::string path = platform::executablePath();
  if (path.empty()) return;
  const std::string folder(path.substr(0, path.rfind('/') + 1));
  char* const name = argv[0];
  for (const char* program : programs) {
    std::string twin = folder + program;
    if (::access(twin.c_str(), X_OK) != 0) continue;
    argv[0] = twin.data();
    ::execv(twin.c_str(), argv);
  }
  argv[0] = name;
}

void runTwins(int argc, char** argv) {
  const Handover wanted = handoverOf(argc, argv);
  if (wanted.highlight) {
    // Told on its command line when only the settings file asked.
    std::vector<char*> arguments(argv, argv + argc + 1);
    static char highlightFlag[] = "--highlight";
    if (wanted.highlightFromSettings) arguments.insert(arguments.begin() + 1, highlightFlag);
    runTwin(arguments.data(), {"tolvu-dynamic", TOLVU_BIN_TO_PLUGIN_DIR "/tolvu-dynamic"});
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of a megabyte or more (the buffers of a very long line) are mapped for themselves and
  // given back when freed. Otherwise the C library raises this threshold after the first such
  // block is freed, and the next ones come from the heap, which keeps their pages once they are
  // freed: a document's peak memory would then count each long line's buffers again.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  if (argc > 1 && std::string_view(argv[1]) == "serve") return runServer(argv + 1);
#ifdef TOLVU_STATIC_BUILD
  runTwins(argc, argv);
#endif
  try {
    return runProgram(argc, argv);
  } catch (const std::exception& error) {  // out of memory or threads: a failure, not a crash
    std::fprintf(stderr, "tolvu: %s\n", error.what());
    return 1;
  }
}
