/*
 * Merges the user's settings file into options already parsed from the command line. The file is
 * located through the environment and read whole, and a wrong file ends the merge before anything
 * is changed. Otherwise each value it sets is copied over, unless the matching option was given.
 */
#include "cli/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tree/names.h"
#include "preview/settings.h"

namespace tolvu {

int applySettingsFile(const char* program, bool noConfig, const std::vector<std::string>& given, StyleOptions& style,
                      RenderOptions& options) {
  if (noConfig) return 0;
  const auto path = settingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!path) return 0;
  auto read = readSettings(*path);
  if (const auto* error = std::get_if<SettingsError>(&read)) {
    std::fprintf(stderr, "%s: %s\n", program, escapedText(error->text()).c_str());
    return 2;
  }
  const Settings& settings = std::get<Settings>(read);
  // True when the option is absent from `given`. The match is on the whole string, so `given` must
  // hold bare names: an entry "--font=serif" would not keep the file's font out.
  const auto open = [&given](const char* option) {
    return std::find(given.begin(), given.end(), option) == given.end();
  };
  if (settings.dialect && open("--dialect")) options.dialect = *settings.dialect;
  if (settings.font && open("--font")) style.style.font = *settings.font;
  if (settings.size && open("--size")) style.style.size = *settings.size;
  if (settings.width && open("--width")) style.style.width = *settings.width;
  if (settings.css && open("--css")) style.cssPath = *settings.css;
  if (settings.vision && open("--vision")) style.style.vision = *settings.vision;
  if (settings.highlight && open("--highlight")) options.highlight = *settings.highlight;
  // Two options decide this one setting, so either of them on the command line keeps the file's
  // value out.
  if (settings.outline && open("--outline") && open("--no-outline"))
    options.outline = *settings.outline ? Outline::on : Outline::off;
  if (settings.maths && open("--maths")) options.maths = *settings.maths;
  if (settings.diagrams && open("--diagrams")) options.diagrams = *settings.diagrams;
  return 0;
}

}  // namespace tolvu
