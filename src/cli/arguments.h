#pragma once
// What the `tolvu` command line asks for, read by the full option parser or, for the everyday
// shapes, without it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/style_options.h"
#include "preview/pipeline.h"

namespace tolvu {

struct ProgramArguments {
  std::vector<std::string> files;
  std::optional<std::string> output;  // -o; "-" is standard output
  bool body = false;
  RenderOptions options;
  StyleOptions style;
  std::optional<std::uintmax_t> maxSize;  // --max-size: the largest page or file a site reads
  bool noConfig = false;                  // --no-config: the settings file is not read
  bool noNav = false;                     // --no-nav: a site's pages without their navigation
  bool strict = false;                    // --strict: a site's links to missing files fail it
  std::vector<std::string> given;  // the options on the line ("-o", "--font"), which the settings file leaves alone
};

// The full parser: the arguments, or the exit status once help, the version or a usage error has
// been written.
std::variant<ProgramArguments, int> parseArguments(int argc, const char* const* argv);
// The arguments of a command line made only of --body, --source-map, --line-numbers, --no-config,
// -o PATH, --dialect tolvu|github (each at most once) and one FILE, read as the full parser reads
// them; nullopt for any other line (another option with a value of its own, "--", a name that
// starts with a dash, ...). Building the full parser costs more than rendering a small file.
std::optional<ProgramArguments> plainArguments(int argc, const char* const* argv);

}  // namespace tolvu
