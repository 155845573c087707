/*
 * Declares the shared look and rendering options on a CLI11 parser and turns the parsed result
 * into a style. Each add function registers a check, which CLI11 runs before the callback that
 * stores the value, so callbacks can rely on input that passed. The callbacks write through
 * references after the add function has returned, so the targets must outlive parsing. The
 * stylesheet is only named during parsing; `previewStyle` reads it afterwards.
 */
#include "cli/style_options.h"

#include "cli/cli11.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/render_file.h"
#include "text/utf.h"

namespace tolvu {

namespace {

// "a|b|c" from every case of an enumeration, in its own order.
template <typename Enum, std::size_t N>
std::string alternatives(const std::array<Enum, N>& cases, std::string_view separator) {
  std::string out;
  for (Enum value : cases) {
    if (!out.empty()) out += separator;
    out += rawValue(value);
  }
  return out;
}

// An option whose value must be the raw value of one of `cases`; the error names them all.
template <typename Enum, std::size_t N>
CLI::Option* addChoice(CLI::App& app, const std::string& name, Enum& target, const std::array<Enum, N>& cases,
                       const std::string& what) {
  // `target` is captured by reference and must stay alive until parsing ends, while `cases` is
  // copied because both lambdas run after this call. The default in the description is read from
  // `target` now, so it must already hold that default.
  const std::string values = alternatives(cases, "|");
  auto* option = app.add_option_function<std::string>(
      name,
      [&target, cases](const std::string& raw) {
        for (Enum value : cases)
          if (rawValue(value) == raw) target = value;
      },
      what + " (default: " + std::string(rawValue(target)) + ")");
  option->type_name(values);
  // An empty string tells CLI11 that the value is accepted; any other text is the error it
  // reports.
  option->check(CLI::Validator(
      [cases](const std::string& raw) -> std::string {
        for (Enum value : cases)
          if (rawValue(value) == raw) return {};
        return "'" + raw + "' is not one of " + alternatives(cases, ", ");
      },
      ""));
  return option;
}

// %g drops trailing zeros, so 16.0 appears in the help as "16".
std::string shortNumber(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

void addStyleOptions(CLI::App& app, StyleOptions& options) {
  PreviewStyle& style = options.style;
  addChoice(app, "--font", style.font, allPreviewFonts, "body and heading font");
  // The optional is dereferenced without a test because the check below has already refused each
  // value for which `chosenTextSize` gives nothing.
  app.add_option_function<std::string>(
         "--size", [&style](const std::string& raw) { style.size = *chosenTextSize(std::stod(raw)); },
         "body text size in CSS pixels, from 6 to 96, rounded to whole pixels (default: " + shortNumber(style.size) +
             ")")
      ->type_name("PX")
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            // stod stops at the first character it cannot use, so `used` shows whether the whole
            // text was a number: "18px" gives 18 with `used` at 2 of 4 characters and is refused.
            // It throws on text without a number or out of range, and both cases end with `used`
            // at 0.
            std::size_t used = 0;
            double value = 0;
            try {
              value = std::stod(raw, &used);
            } catch (const std::exception&) {
              used = 0;
            }
            if (used == 0 || used != raw.size() || !chosenTextSize(value))
              return "'" + raw + "' is not a number of pixels from 6 to 96";
            return {};
          },
          ""));
  addChoice(app, "--width", style.width, allPreviewWidths, "maximum width of the text column");
  app.add_option("--css", options.cssPath, "append the UTF-8 stylesheet in FILE to the page's style (default: none)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string { return raw.empty() ? "needs a file name" : ""; }, ""));
  addChoice(app, "--vision", style.vision, allColorVisions, "simulate a colour-vision deficiency on the article");
}

void addDialectOption(CLI::App& app, Dialect& dialect) {
  addChoice(app, "--dialect", dialect, allDialects,
            "the Markdown dialect: Tolvu's own, or GitHub's (CommonMark and its extensions)");
}

// `addChoice` does not fit here, as it prints its target's current value as the default. An unset
// `maths` has to stay unset so that the dialect can decide, hence the default written out in the
// text.
void addMathsOption(CLI::App& app, std::optional<MathsOutput>& maths) {
  const std::string values = alternatives(allMathsOutputs, "|");
  app.add_option_function<std::string>(
         "--maths", [&maths](const std::string& raw) { maths = mathsOutput(raw); },
         "maths typeset as MathML, or its TeX source for a script to typeset (default: mathml in the github "
         "dialect, source in tolvu's)")
      ->type_name(values)
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            return mathsOutput(raw) ? "" : "'" + raw + "' is not one of " + alternatives(allMathsOutputs, ", ");
          },
          ""));
}

void addDiagramsOption(CLI::App& app, std::optional<DiagramOutput>& diagrams) {
  app.add_option_function<std::string>(
         "--diagrams", [&diagrams](const std::string& raw) { diagrams = diagramOutput(raw); },
         "Mermaid diagrams drawn as SVG, or shown as their source (default: svg in the GitHub dialect, source in "
         "Tolvu's)")
      ->type_name(alternatives(allDiagramOutputs, "|"))
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            // The same function serves the check and the callback, so a value that passes here is
            // one the callback can store.
            return diagramOutput(raw) ? "" : "'" + raw + "' is not one of " + alternatives(allDiagramOutputs, ", ");
          },
          ""));
}

std::variant<PreviewStyle, ReadError> previewStyle(const StyleOptions& options) {
  PreviewStyle style = options.style;
  if (options.cssPath.empty()) return style;
  auto read = readDocument(options.cssPath);  // "-" is standard input
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  std::string_view bytes = std::get<std::string>(read);
  // Drops a UTF-8 byte order mark, which would otherwise stay in front of CSS that is added to
  // other CSS. Only the view moves; the bytes still belong to `read`, which must live until they
  // are decoded.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  style.extraCSS = text::toUtf8(text::decodeUtf8(bytes));
  return style;
}

// Looks names up without their "=value", so "--size=18" is found as "--size". A lone "-" and the
// empty string count as plain arguments.
std::optional<std::string> unknownOption(const CLI::App& app, int argc, const char* const* argv) {
  const auto known = [&app](std::string_view argument) -> const CLI::Option* {
    return app.get_option_no_throw(std::string(argument.substr(0, argument.find('='))));
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-' || known(argument)) continue;
    if (i > 1) {
      const std::string_view before = argv[i - 1];
      const CLI::Option* option = before.starts_with('-') ? known(before) : nullptr;
      // An argument like "-x" is let through when the one before it is a known option still
      // waiting for its value. After "--css" it is that value; after "--css=a.css" the value is
      // already there, so "-x" is reported. Flags have a type size of 0 and take nothing.
      if (option && option->get_type_size() > 0 && before.find('=') == std::string_view::npos) continue;
    }
    return std::string(argument.substr(0, argument.find('=')));
  }
  return std::nullopt;
}

std::string helpLine(const std::string& names, const CLI::Option& option) {
  std::string line = "  " + names;
  if (option.get_type_size() > 0) line += " " + option.get_type_name();
  // Descriptions start at column 26: "  -h, --help" has 12 characters and gets 14 spaces. The size
  // test also keeps the unsigned subtraction from wrapping; longer names get two spaces and push
  // their description to the right.
  line += line.size() < 26 ? std::string(26 - line.size(), ' ') : "  ";
  return line + option.get_description() + "\n";
}

}  // namespace tolvu
