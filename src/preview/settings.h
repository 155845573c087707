#pragma once
// A person's defaults: the settings file, TOML with the same keys as the program's options. The
// program, the server and the preview extension read it alike.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

// What a settings file sets; a key it leaves out stays unset.
struct Settings {
  std::optional<Dialect> dialect;
  std::optional<PreviewFont> font;
  std::optional<double> size;  // a chosenTextSize
  std::optional<PreviewWidth> width;
  std::optional<std::string> css;  // a stylesheet's path; a relative one is taken from the file's folder
  std::optional<ColorVision> vision;
  std::optional<bool> highlight;          // colour fenced code
  std::optional<bool> outline;            // an outline on every page with a heading, or on none
  std::optional<MathsOutput> maths;       // typeset maths as MathML, or write its source
  std::optional<DiagramOutput> diagrams;  // draw Mermaid diagrams as SVG, or show their source
  bool operator==(const Settings&) const = default;
};

// Why a settings file was refused: where (line 0 when it could not be read at all), which key
// (empty for a file that is not TOML) and what is wrong.
struct SettingsError {
  std::string path;
  int line = 0;
  std::string key;
  std::string message;
  // "PATH:LINE: KEY: MESSAGE", leaving out what is not known.
  std::string text() const;
  bool operator==(const SettingsError&) const = default;
};

// $XDG_CONFIG_HOME/tolvu/config.toml when that variable is an absolute path, else
// $HOME/.config/tolvu/config.toml; nullopt when neither variable helps. Null means unset.
std::optional<std::string> settingsPath(const char* xdgConfigHome, const char* home);
// The settings in `text`, read from the file at `path` (named in errors, and the folder of a
// relative css path), or the first thing wrong with them.
std::variant<Settings, SettingsError> parseSettings(std::string_view text, std::string_view path);
// The settings in the file at `path`: none set when there is no such file, or the error.
std::variant<Settings, SettingsError> readSettings(const std::string& path);
// The settings as the text of a settings file, one key a line, for a program that saves them (the
// desktop app); parseSettings reads back the same settings from it.
std::string settingsText(const Settings& settings);
// `style` with what `settings` set put in, except the stylesheet, which is a file to read.
PreviewStyle styleWith(const Settings& settings, PreviewStyle style = {});

}  // namespace tolvu
