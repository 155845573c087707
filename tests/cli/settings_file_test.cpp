// The settings file under `tolvu` and `tolvu serve`: it fills in what the command line leaves open.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

// A folder with a document, and a settings folder that XDG_CONFIG_HOME names while the test runs.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config/tolvu");
    std::ofstream(dir_ / "doc.md") << "# Hello\n\nA `#3366FF` dot.\n";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }
  void settings(std::string_view text) const { std::ofstream(dir_ / "config/tolvu/config.toml") << text; }
  std::string configPath() const { return (dir_ / "config/tolvu/config.toml").string(); }

  Outcome run(const std::string& arguments) const {
    const std::string command = "cd '" + dir_.string() + "' && " + TOLVU_BINARY + " " + arguments + " </dev/null >'" +
                                dir_.string() + ".out' 2>'" + dir_.string() + ".err'";
    const int raw = std::system(command.c_str());
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_.string() + ".out"),
                   slurp(dir_.string() + ".err")};
    fs::remove(dir_.string() + ".out");
    fs::remove(dir_.string() + ".err");
    return result;
  }
  std::string page(const PreviewStyle& style = {}) const {
    return renderPage(slurp(dir_ / "doc.md"), "doc.md", {}, style);
  }

  fs::path dir_ = fs::temp_directory_path() / ("tolvu-settings-file-" + std::to_string(::getpid()));
};

}  // namespace

TEST_F(SettingsFile, FillsInWhatTheCommandLineLeavesOpen) {
  std::ofstream(dir_ / "config/tolvu/mine.css") << "h1 { color: teal; }";
  settings("font = \"serif\"\nsize = 18\nwidth = \"wide\"\nvision = \"deuteranopia\"\ncss = \"mine.css\"\n");
  PreviewStyle style;
  style.font = PreviewFont::serif;
  style.size = 18;
  style.width = PreviewWidth::wide;
  style.vision = ColorVision::deuteranopia;
  style.extraCSS = "h1 { color: teal; }";
  // The everyday line (read without the full parser) and the same line through it agree.
  for (const std::string line : {"doc.md", "-- doc.md", "-o - doc.md"}) {
    const Outcome outcome = run(line);
    EXPECT_EQ(outcome.status, 0) << line << outcome.err;
    EXPECT_EQ(outcome.out, page(style)) << line;
  }
  // Options on the command line win, one by one.
  std::ofstream(dir_ / "other.css") << "p {}";
  PreviewStyle mixed = style;
  mixed.font = PreviewFont::sans;
  mixed.size = 15;
  mixed.extraCSS = "p {}";
  EXPECT_EQ(run("--font sans --size 15 --css other.css doc.md").out, page(mixed));
  mixed = style;
  mixed.width = PreviewWidth::narrow;
  mixed.vision = ColorVision::normal;
  EXPECT_EQ(run("--width narrow --vision normal doc.md").out, page(mixed));
  // --no-config: the fixed style, on either parser.
  EXPECT_EQ(run("--no-config doc.md").out, page());
  EXPECT_EQ(run("--no-config --body -o - doc.md").out, run("--no-config --body -- doc.md").out);
  // The settings' stylesheet is an input like --css: it is never written over.
  const Outcome clobber = run("-o config/tolvu/mine.css doc.md");
  EXPECT_EQ(clobber.status, 2);
  EXPECT_EQ(slurp(dir_ / "config/tolvu/mine.css"), "h1 { color: teal; }");
  // No settings file at all: the fixed style. Without XDG_CONFIG_HOME, the file under HOME.
  fs::remove(configPath());
  EXPECT_EQ(run("doc.md").out, page());
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::create_directories(dir_ / "home/.config/tolvu");
  std::ofstream(dir_ / "home/.config/tolvu/config.toml") << "width = \"narrow\"\n";
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  PreviewStyle narrow;
  narrow.width = PreviewWidth::narrow;
  EXPECT_EQ(run("doc.md").out, page(narrow));
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(SettingsFile, AFaultyFileIsAUsageErrorNamingFileLineAndKey) {
  const struct {
    std::string_view text;
    std::string error;  // after "PROGRAM: PATH:"
  } cases[] = {
      {"font = \"serif\"\n\ncolour = \"red\"\n",
       "3: colour: unknown key; the keys are dialect, font, size, width, css, vision, highlight, outline, maths and "
       "diagrams"},
      {"width = \"huge\"\n", "1: width: 'huge' is not one of narrow, medium, wide"},
      {"size = 0\n", "1: size: 0 is not a number of pixels from 6 to 96"},
      {"size = 1e308\n", "1: size: 1e+308 is not a number of pixels from 6 to 96"},
      {"font = \"serif\"\nsize = \n", "2: not valid TOML: "},
  };
  for (const auto& c : cases) {
    settings(c.text);
    for (const std::string program : {"tolvu", "tolvu serve"}) {
      const Outcome outcome = run((program == "tolvu" ? "doc.md" : "serve --port 0 ."));
      EXPECT_EQ(outcome.status, 2) << c.text;
      EXPECT_TRUE(outcome.err.starts_with(program + ": " + configPath() + ":" + c.error)) << outcome.err;
      EXPECT_EQ(outcome.out, "");
    }
    // Ignored with --no-config: the page, and the server gets as far as what it serves.
    EXPECT_EQ(run("--no-config doc.md").out, page());
    const Outcome serve = run("serve --no-config --port 0 missing");
    EXPECT_EQ(serve.status, 1);
    EXPECT_NE(serve.err.find("cannot serve"), std::string::npos) << serve.err;
  }
  // A settings file that cannot be read is an error too.
  fs::remove(configPath());
  fs::create_directories(configPath());
  const Outcome folder = run("doc.md");
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "tolvu: " + configPath() + ": cannot read it: Is a directory\n");
}
