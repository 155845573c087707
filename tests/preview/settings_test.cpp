// The settings file: TOML with the options' keys, every fault named by file, line and key.
#include "preview/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tolvu;

namespace {

// Parses text that a test expects to be valid. A fault is recorded as a failure with its own
// message, and default settings are returned so the calling test runs on instead of throwing from
// std::get. The path given here decides where a relative css value ends up.
Settings parsed(std::string_view text) {
  auto result = parseSettings(text, "/home/a/.config/tolvu/config.toml");
  if (const auto* error = std::get_if<SettingsError>(&result)) ADD_FAILURE() << error->text();
  return std::holds_alternative<Settings>(result) ? std::get<Settings>(result) : Settings{};
}

}  // namespace

// The first argument stands for XDG_CONFIG_HOME and the second for HOME; null means the variable
// is unset. An empty value counts as unset for both, and with neither usable there is no path at
// all.
TEST(SettingsPath, XdgConfigHomeWhenAbsoluteElseHome) {
  EXPECT_EQ(settingsPath("/x/cfg", "/home/a"), "/x/cfg/tolvu/config.toml");
  EXPECT_EQ(settingsPath(nullptr, "/home/a"), "/home/a/.config/tolvu/config.toml");
  EXPECT_EQ(settingsPath("", "/home/a"), "/home/a/.config/tolvu/config.toml");
  EXPECT_EQ(settingsPath("relative/cfg", "/home/a"), "/home/a/.config/tolvu/config.toml");  // ignored, as invalid
  EXPECT_EQ(settingsPath(nullptr, nullptr), std::nullopt);
  // Joined to an empty home, the path would begin at the root of the file system, so no path is
  // the answer.
  EXPECT_EQ(settingsPath(nullptr, ""), std::nullopt);
}

TEST(ParseSettings, EveryKeyAndItsValues) {
  const Settings all = parsed(
      "# my defaults\n"
      "dialect = \"github\"\nfont = \"serif\"\nsize = 17.5\nwidth = \"wide\"\n"
      "css = \"styles/mine.css\"\nvision = \"tritanopia\"\nhighlight = true\noutline = false\n");
  EXPECT_EQ(all.dialect, Dialect::github);
  EXPECT_EQ(all.highlight, true);
  EXPECT_EQ(all.outline, false);
  EXPECT_EQ(all.font, PreviewFont::serif);
  EXPECT_EQ(all.size, 18);  // rounded to whole pixels
  EXPECT_EQ(all.width, PreviewWidth::wide);
  EXPECT_EQ(all.css, "/home/a/.config/tolvu/styles/mine.css");  // from the file's own folder
  EXPECT_EQ(all.vision, ColorVision::tritanopia);

  EXPECT_EQ(parsed(""), Settings{});
  // TOML keeps integers and floats as separate types, so 18 and 17.5 reach the parser differently
  // and both have to be accepted.
  EXPECT_EQ(parsed("size = 18").size, 18.0);  // a whole number is a size too
  EXPECT_EQ(parsed("css = '/etc/tolvu.css'").css, "/etc/tolvu.css");
  // Index 0 is the Settings alternative, which the next line takes out. A settings path without a
  // folder leaves a relative css value as it was written.
  EXPECT_EQ(parseSettings("css = \"a.css\"", "config.toml").index(), 0u);
  EXPECT_EQ(std::get<Settings>(parseSettings("css = \"a.css\"", "config.toml")).css, "a.css");

  // Keys that are set replace the style's defaults and the others leave them alone: no width is
  // given here, so it stays medium.
  PreviewStyle style = styleWith(parsed("font = \"serif\"\nsize = 20\nvision = \"achromatopsia\""));
  EXPECT_EQ(style.font, PreviewFont::serif);
  EXPECT_EQ(style.size, 20.0);
  EXPECT_EQ(style.width, PreviewWidth::medium);
  EXPECT_EQ(style.vision, ColorVision::achromatopsia);
}

TEST(ParseSettings, FaultsNameTheLineAndKey) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"font = \"serif\"\n\ncolour = \"red\"\n",
       "c.toml:3: colour: unknown key; the keys are dialect, font, size, width, css, vision, highlight, outline, maths "
       "and diagrams"},
      {"font = \"Serif\"", "c.toml:1: font: 'Serif' is not one of sans, serif"},
      {"\nwidth = 600", "c.toml:2: width: must be a string, one of narrow, medium, wide"},
      {"dialect = \"commonmark\"", "c.toml:1: dialect: 'commonmark' is not one of tolvu, github"},
      {"vision = \"\"",
       "c.toml:1: vision: '' is not one of normal, protanopia, deuteranopia, tritanopia, achromatopsia"},
      {"size = 0", "c.toml:1: size: 0 is not a number of pixels from 6 to 96"},
      {"size = -2.5", "c.toml:1: size: -2.5 is not a number of pixels from 6 to 96"},
      {"size = inf", "c.toml:1: size: inf is not a number of pixels from 6 to 96"},
      {"size = nan", "c.toml:1: size: nan is not a number of pixels from 6 to 96"},
      {"size = 97", "c.toml:1: size: 97 is not a number of pixels from 6 to 96"},
      {"size = \"16\"", "c.toml:1: size: must be a number of pixels from 6 to 96, such as 16"},
      {"css = 3", "c.toml:1: css: must be a string: a stylesheet's path"},
      {"css = \"\"", "c.toml:1: css: needs a file name"},
      {"highlight = \"yes\"", "c.toml:1: highlight: must be true or false"},
      {"diagrams = \"png\"", "c.toml:1: diagrams: 'png' is not one of svg, source"},
      {"[font]\nname = \"serif\"", "c.toml:1: font: must be a string, one of sans, serif"},
      {"[serve]\nport = 80",
       "c.toml:1: serve: unknown key; the keys are dialect, font, size, width, css, vision, highlight, outline, maths "
       "and diagrams"},
  };
  for (const auto& c : cases) {
    const auto result = parseSettings(c.text, "c.toml");
    // An ASSERT, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result)) << c.text;
    EXPECT_EQ(std::get<SettingsError>(result).text(), c.error) << c.text;
  }
  // Not TOML at all: the parser's own words, with the line.
  for (const auto& [text, line] : {std::pair<std::string_view, int>{"font = \n", 1},
                                   {"font = \"serif\"\nfont = \"sans\"\n", 2},
                                   {"size = 16\nwidth = \"wide", 2},
                                   {"\n\n= 3", 3},
                                   {"font = \"\xff\"", 1}}) {
    const auto result = parseSettings(text, "c.toml");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result)) << text;
    const SettingsError& error = std::get<SettingsError>(result);
    // A repeated key is reported at its second appearance, and an unclosed string on the line
    // where it starts.
    EXPECT_EQ(error.line, line) << text;
    EXPECT_TRUE(error.text().starts_with("c.toml:" + std::to_string(line) + ": not valid TOML: ")) << error.text();
  }
}

TEST(ReadSettings, NoFileIsNoSettingsAndAnUnreadableOneIsAnError) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tolvu-settings-" + std::to_string(::getpid()));
  // Makes the test's folder as well as a directory bearing a settings file's name, which exists
  // but cannot be read as a file.
  fs::create_directories(dir / "folder.toml");
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir / "config.toml") << "width = \"narrow\"\n";
  EXPECT_EQ(std::get<Settings>(readSettings((dir / "config.toml").string())).width, PreviewWidth::narrow);
  EXPECT_EQ(std::get<Settings>(readSettings((dir / "absent.toml").string())), Settings{});
  // Here a regular file stands where a folder should, which the system reports differently from a
  // missing name; it still counts as no file.
  EXPECT_EQ(std::get<Settings>(readSettings((dir / "config.toml/below.toml").string())), Settings{});
  const auto folder = readSettings((dir / "folder.toml").string());
  ASSERT_TRUE(std::holds_alternative<SettingsError>(folder));
  // The fault concerns the file as a whole, so the message has no line number after the path.
  EXPECT_EQ(std::get<SettingsError>(folder).text(),
            (dir / "folder.toml").string() + ": cannot read it: Is a directory");
  fs::remove_all(dir);
}

TEST(SettingsText, ReadsBackAsTheSameSettings) {
  Settings all;
  all.dialect = Dialect::github;
  all.font = PreviewFont::serif;
  // A whole number, since parsing rounds: 17.5 would come back as 18 and the comparison would
  // fail.
  all.size = 17;
  all.width = PreviewWidth::narrow;
  // The quotes, backslash, line feed and control character must be escaped in the written TOML.
  // The path is absolute, so reading it back puts no folder in front.
  all.css = "/home/a/my \"odd\" \\ name\n\x01.css";
  all.vision = ColorVision::protanopia;
  // An explicit false has to be written out, or it would come back as a key that was never set.
  all.highlight = false;
  Settings sizeOnly, sansAt16;
  sizeOnly.size = 18;
  sansAt16.font = PreviewFont::sans;
  sansAt16.size = 16;
  // The empty and the size-only settings check that unset keys stay unset instead of coming back
  // as defaults.
  for (const Settings& settings : {all, Settings{}, sizeOnly}) {
    const auto read = parseSettings(settingsText(settings), "/c.toml");
    // The message is evaluated only when the assertion fails, so its std::get never meets a
    // Settings value.
    ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<SettingsError>(read).text();
    EXPECT_EQ(std::get<Settings>(read), settings) << settingsText(settings);
  }
  // Both values equal the style's defaults and are written all the same, because they were set;
  // the unset keys leave no line.
  EXPECT_EQ(settingsText(sansAt16), "font = \"sans\"\nsize = 16\n");
}
