#pragma once
// The options that choose a page's look, shared by every command that makes pages.
#include <optional>
#include <string>
#include <variant>

#include "preview/pipeline.h"
#include "preview/style.h"

// The option parser's header is left to the files that build parsers: each file that includes it
// runs its static initialisers at every start.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tolvu {

struct StyleOptions {
  PreviewStyle style;   // font, size, width and vision as given; the preview's fixed style by default
  std::string cssPath;  // --css: the user stylesheet's file; empty for none
};

// Adds --font, --size, --width, --css and --vision to `app`, storing what they give in `options`.
// Enumerated values are checked against the style's own raw values; --size must be a number
// from 6 to 96, and is rounded to whole pixels.
void addStyleOptions(CLI::App& app, StyleOptions& options);
// Adds --dialect tolvu|github to `app`, storing the dialect it names in `dialect`.
void addDialectOption(CLI::App& app, Dialect& dialect);
// Adds --maths mathml|source to `app`, storing the output it names in `maths` (unset: the dialect's).
void addMathsOption(CLI::App& app, std::optional<MathsOutput>& maths);
// --diagrams svg|source: how Mermaid fences are shown; unset, the dialect's own way.
void addDiagramsOption(CLI::App& app, std::optional<DiagramOutput>& diagrams);
// One line of a command's help: `names` (such as "-o" or "-h, --help") and the option's value name,
// padded to one column, then what the option does.
std::string helpLine(const std::string& names, const CLI::Option& option);
// The first argument before "--" that is written as an option but is none of `app`'s (its name,
// without "=value"), when it is not the value of the option before it; nullopt when there is none.
std::optional<std::string> unknownOption(const CLI::App& app, int argc, const char* const* argv);
// The style with the user stylesheet read in (decoded as a document is; "-" reads standard input),
// or the read error.
std::variant<PreviewStyle, ReadError> previewStyle(const StyleOptions& options);

}  // namespace tolvu
