// The settings file, read with toml++ (Debian's libtomlplusplus-dev). Debian ships no static
// archive of it, so it is compiled here from its headers alone, in this one file.
#include "preview/settings.h"

// Both macros must precede the include, which reads them. With exceptions on, toml::parse returns
// a table and throws parse_error, which is what parseSettings is written for; without them it
// returns a result object instead.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvu {

namespace {

// Joins the accepted spellings for an error message, such as "narrow, medium, wide", in the
// array's order. The separator is left out while `out` is still empty.
template <typename Enum, std::size_t N>
std::string alternatives(const std::array<Enum, N>& cases) {
  std::string out;
  for (Enum value : cases) out += (out.empty() ? "" : ", ") + std::string(rawValue(value));
  return out;
}

// The folder part of `path` with its slash ("" for a bare name).
std::string_view folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Checks one entry at a time and remembers where it is, so that fail can name the path, line and
// key without being told. The path and key are views: the caller's path and the parsed table must
// outlive the calls to read. The error itself holds copies, so it can outlive both.
class Reader {
 public:
  explicit Reader(std::string_view path) : path_(path) {}

  // One top-level key and its value into `settings`; false with error_ set when either is wrong.
  bool read(std::string_view key, const toml::node& value, Settings& settings) {
    // The line and key are set before any check, because every fail below reports them.
    line_ = static_cast<int>(value.source().begin.line);
    key_ = key;
    if (key == "dialect") return choice(value, allDialects, settings.dialect);
    if (key == "font") return choice(value, allPreviewFonts, settings.font);
    if (key == "width") return choice(value, allPreviewWidths, settings.width);
    if (key == "vision") return choice(value, allColorVisions, settings.vision);
    if (key == "maths") return choice(value, allMathsOutputs, settings.maths);
    if (key == "size") {
      // Both `size = 16` and `size = 16.5` are accepted. An integer is converted explicitly
      // because value_exact<double> takes only a TOML float; a string such as "16" gives nullopt.
      const std::optional<double> size =
          value.is_integer() ? std::optional<double>(*value.value<std::int64_t>()) : value.value_exact<double>();
      if (!size) return fail("must be a number of pixels from 6 to 96, such as 16");
      // The range is checked before rounding: 16.4 becomes 16, but 96.4 is refused although it
      // would round to 96.
      const auto chosen = chosenTextSize(*size);
      if (!chosen) return fail(number(*size) + " is not a number of pixels from 6 to 96");
      settings.size = *chosen;
      return true;
    }
    if (key == "css") {
      const auto css = value.value_exact<std::string>();
      if (!css) return fail("must be a string: a stylesheet's path");
      if (css->empty()) return fail("needs a file name");
      // A relative path is taken from the settings file's folder, not the working directory:
      // "my.css" in "conf/config.toml" gives "conf/my.css". The empty string was refused above, so
      // front() has a character to read.
      settings.css = css->front() == '/' ? *css : std::string(folderOf(path_)) + *css;
      return true;
    }
    if (key == "highlight") {
      // No conversion is made: 1 and "true" are refused, only a TOML boolean passes.
      const auto on = value.value_exact<bool>();
      if (!on) return fail("must be true or false");
      settings.highlight = *on;
      return true;
    }
    if (key == "outline") {
      const auto on = value.value_exact<bool>();
      if (!on) return fail("must be true or false");
      settings.outline = *on;
      return true;
    }
    if (key == "diagrams") {
      std::optional<DiagramOutput> output;
      if (!choice(value, allDiagramOutputs, output)) return false;
      settings.diagrams = output;
      return true;
    }
    return fail(
        "unknown key; the keys are dialect, font, size, width, css, vision, highlight, outline, maths and diagrams");
  }

  // Returns false so that a check can record its error and leave read in one statement.
  bool fail(std::string message) {
    error_ = SettingsError{std::string(path_), line_, std::string(key_), std::move(message)};
    return false;
  }
  const SettingsError& error() const { return error_; }

 private:
  // Matches the exact spelling that rawValue gives, case included, so "Serif" is refused. `target`
  // changes only on a match.
  template <typename Enum, std::size_t N>
  bool choice(const toml::node& value, const std::array<Enum, N>& cases, std::optional<Enum>& target) {
    const auto raw = value.value_exact<std::string>();
    if (!raw) return fail("must be a string, one of " + alternatives(cases));
    for (Enum each : cases)
      if (rawValue(each) == *raw) {
        target = each;
        return true;
      }
    return fail("'" + *raw + "' is not one of " + alternatives(cases));
  }

  // %g drops trailing zeros, so the message repeats 120.0 as "120" and 4.5 as "4.5".
  static std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
  }

  std::string_view path_;
  std::string_view key_;
  int line_ = 0;
  SettingsError error_;
};

}  // namespace

std::string SettingsError::text() const {
  std::string out = path;
  if (line > 0) out += ":" + std::to_string(line);
  if (!key.empty()) out += ": " + key;
  return out + ": " + message;
}

// An empty XDG_CONFIG_HOME does not start with a slash either, so it falls through to the home
// folder just as null does.
std::optional<std::string> settingsPath(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (xdgConfigHome && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolvu/config.toml";
  if (home && home[0] != '\0') return std::string(home) + "/.config/tolvu/config.toml";
  return std::nullopt;
}

std::variant<Settings, SettingsError> parseSettings(std::string_view text, std::string_view path) {
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    // Broken syntax is not tied to one setting, so the key stays empty and text() leaves it out.
    return SettingsError{std::string(path), static_cast<int>(error.source().begin.line), "",
                         "not valid TOML: " + std::string(error.description())};
  }
  Settings settings;
  Reader reader(path);
  // A toml++ table keeps its keys sorted, so with two faulty entries the one whose key sorts first
  // is reported, even if it stands on a later line. One fault discards what was gathered so far;
  // no partly filled Settings is returned.
  for (const auto& [key, value] : table)
    if (!reader.read(key.str(), value, settings)) return reader.error();
  return settings;
}

std::variant<Settings, SettingsError> readSettings(const std::string& path) {
  auto read = readWholeFile(path);
  if (const auto* error = std::get_if<ReadError>(&read)) {
    // No file, or no folder on the way to it: nothing is set.
    if (error->code == ENOENT || error->code == ENOTDIR) return Settings{};
    // Other failures, such as a denied permission, are reported, since a file may be there whose
    // settings would otherwise be ignored silently.
    return SettingsError{path, 0, "", "cannot read it: " + error->reason};
  }
  return parseSettings(std::get<std::string>(read), path);
}

std::string settingsText(const Settings& settings) {
  // A TOML basic string: quotes, backslashes and control characters escaped.
  const auto quoted = [](std::string_view value) {
    std::string out = "\"";
    // Bytes are compared as unsigned: where char is signed, the bytes of a non-ASCII UTF-8
    // character are negative and would pass for control characters. They are copied as they are.
    for (const char c : value) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += escape;
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  std::string text;
  if (settings.dialect) text += "dialect = " + quoted(rawValue(*settings.dialect)) + "\n";
  if (settings.font) text += "font = " + quoted(rawValue(*settings.font)) + "\n";
  if (settings.size) {
    // The shortest of 15 or 17 digits that reads back as the same number.
    char number[32];
    // A whole size such as 16 is written "16", which TOML reads as an integer; that is one reason
    // Reader accepts integers for this key. When 15 digits lose something, 17 are enough to
    // restore any double.
    std::snprintf(number, sizeof number, "%.15g", *settings.size);
    if (std::strtod(number, nullptr) != *settings.size) std::snprintf(number, sizeof number, "%.17g", *settings.size);
    text += "size = " + std::string(number) + "\n";
  }
  if (settings.width) text += "width = " + quoted(rawValue(*settings.width)) + "\n";
  if (settings.css) text += "css = " + quoted(*settings.css) + "\n";
  if (settings.vision) text += "vision = " + quoted(rawValue(*settings.vision)) + "\n";
  if (settings.highlight) text += std::string("highlight = ") + (*settings.highlight ? "true" : "false") + "\n";
  if (settings.outline) text += std::string("outline = ") + (*settings.outline ? "true" : "false") + "\n";
  if (settings.maths) text += "maths = " + quoted(rawValue(*settings.maths)) + "\n";
  if (settings.diagrams) text += "diagrams = " + quoted(rawValue(*settings.diagrams)) + "\n";
  return text;
}

// Unset fields keep what the caller's `style` holds, so settings can be laid over another base.
// The css path is left to the caller; previewChoices reads that file itself.
PreviewStyle styleWith(const Settings& settings, PreviewStyle style) {
  if (settings.font) style.font = *settings.font;
  if (settings.size) style.size = *settings.size;
  if (settings.width) style.width = *settings.width;
  if (settings.vision) style.vision = *settings.vision;
  return style;
}

}  // namespace tolvu
