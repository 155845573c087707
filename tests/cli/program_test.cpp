// The `tolvu` program as people run it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/page.h"
#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

// A folder of its own per test, the working folder of the commands it runs.
class Folder {
 public:
  Folder()
      : dir_(fs::temp_directory_path() / ("tolvu-cli-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Folder() { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return path(name);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const { return slurp(path(name)); }
  // Every name in the folder, sorted, hidden ones included.
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_ / sub)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Runs `tolvu ARGUMENTS` (a shell command line) in the folder, `input` on standard input.
  Outcome run(const std::string& arguments, const std::string& input = "") const {
    std::ofstream(dir_.string() + ".in", std::ios::binary) << input;
    return runFrom(arguments, dir_.string() + ".in");
  }
  // The same with standard input read from `inputPath` (relative to the folder).
  Outcome runFrom(const std::string& arguments, const std::string& inputPath) const {
    const std::string command = "cd '" + dir_.string() + "' && " + TOLVU_BINARY + " " + arguments + " <'" + inputPath +
                                "' >'" + dir_.string() + ".out' 2>'" + dir_.string() + ".err'";
    const int raw = std::system(command.c_str());
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_.string() + ".out"),
                   slurp(dir_.string() + ".err")};
    for (const char* suffix : {".in", ".out", ".err"}) fs::remove(dir_.string() + suffix);
    return result;
  }

 private:
  static inline int next_ = 0;
  fs::path dir_;
};

int shellStatus(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

constexpr std::string_view kDocument = "# Hello\n\nA `#3366FF` dot.\n\n***\n";

}  // namespace

TEST(Program, PrintsThePageBodyOrMappedBody) {
  const Folder folder;
  const std::string path = folder.write("doc.md", "Hello\n\n***\n");
  const Outcome page = folder.run(path);
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out, renderPage("Hello\n\n***\n", path));
  EXPECT_TRUE(page.out.ends_with("</html>"));
  EXPECT_EQ(page.err, "");

  EXPECT_EQ(folder.run("--body " + path).out, u8(renderBody(documentLines("Hello\n\n***\n"))));
  EXPECT_EQ(folder.run("--body --source-map --line-numbers -", "Hello\n\n***\n").out,
            u8(renderBody(documentLines("Hello\n\n***\n"), {true, true})));
  EXPECT_EQ(folder.run("-", "Hello\n\n***\n").out, renderPage("Hello\n\n***\n", ""));  // no heading: no title

  EXPECT_EQ(folder.run("-o out.html doc.md").out, "");
  EXPECT_EQ(folder.read("out.html"), renderPage("Hello\n\n***\n", "doc.md"));
  // "-o -" is standard output, not a file named "-".
  EXPECT_EQ(folder.run("-o - doc.md").out, renderPage("Hello\n\n***\n", "doc.md"));
  EXPECT_FALSE(fs::exists(folder.path("-")));
}

TEST(Program, StyleOptionsMakeTheStyleOfThePage) {
  const Folder folder;
  folder.write("doc.md", kDocument);
  folder.write("mine.css",
               "\xEF\xBB\xBF"
               "h1 { color: teal; }\n");
  PreviewStyle style;
  style.font = PreviewFont::serif;
  style.size = 19;  // 18.5 rounded to whole pixels
  style.width = PreviewWidth::wide;
  style.vision = ColorVision::deuteranopia;
  style.extraCSS = "h1 { color: teal; }\n";  // the byte-order mark dropped
  const Outcome styled =
      folder.run("--font serif --size 18.5 --width wide --vision deuteranopia --css mine.css doc.md");
  EXPECT_EQ(styled.status, 0) << styled.err;
  EXPECT_EQ(styled.out, renderPage(std::string(kDocument), "doc.md", {}, style));
  EXPECT_NE(styled.out.find("<body>" + std::string(kColorVisionFilters) + "<article id=\"content\">"),
            std::string::npos);
  // The defaults are the preview's fixed style, and a page without a simulation has no filters.
  EXPECT_EQ(folder.run("--font sans --size 16 --width medium --vision normal doc.md").out,
            renderPage(std::string(kDocument), "doc.md"));
  EXPECT_EQ(folder.run("doc.md").out.find("<svg"), std::string::npos);
  // Style options and source marks together: the page is streamed, still whole.
  style.extraCSS.clear();
  style.font = PreviewFont::sans;
  EXPECT_EQ(folder.run("--line-numbers --size 18.5 --width wide --vision deuteranopia - ", std::string(kDocument)).out,
            renderPage(std::string(kDocument), "Hello", {false, true}, style));

  // A user stylesheet cannot end its style element: two style elements, and the would-be script
  // stays text inside the second.
  folder.write("evil.css", "p{}</style><script>alert(1)</script>");
  const std::string evil = folder.run("--css evil.css doc.md").out;
  EXPECT_EQ(countOf(evil, "<style"), 2u);
  EXPECT_EQ(countOf(evil, "</style>"), 2u);
  EXPECT_EQ(evil.find("</script"), std::string::npos);
  EXPECT_LT(evil.find("<script>"), evil.rfind("</style>"));
}

TEST(Program, UsageErrors) {
  const Folder folder;
  folder.write("doc.md", kDocument);
  const struct {
    std::string arguments;
    std::string message;  // the start of the first line of standard error
  } cases[] = {
      {"", "tolvu: no FILE given"},
      {"--bogus doc.md", "tolvu: unknown option --bogus"},
      {"doc.md other.md", "tolvu: several FILEs need -o FOLDER"},
      {"--font Serif doc.md", "tolvu: --font: 'Serif' is not one of sans, serif"},
      {"--width huge doc.md", "tolvu: --width: 'huge' is not one of narrow, medium, wide"},
      {"--vision '' doc.md",
       "tolvu: --vision: '' is not one of normal, protanopia, deuteranopia, tritanopia, achromatopsia"},
      {"--dialect markdown doc.md", "tolvu: --dialect: 'markdown' is not one of tolvu, github"},
      {"--size 0 doc.md", "tolvu: --size: '0' is not a number of pixels from 6 to 96"},
      {"--size 0.5 doc.md", "tolvu: --size: '0.5' is not a number of pixels from 6 to 96"},
      {"--size 5.99 doc.md", "tolvu: --size: '5.99' is not a number of pixels from 6 to 96"},
      {"--size 96.01 doc.md", "tolvu: --size: '96.01' is not a number of pixels from 6 to 96"},
      {"--size 1e308 doc.md", "tolvu: --size: '1e308' is not a number of pixels from 6 to 96"},
      {"--size -3 doc.md", "tolvu: --size: '-3' is not a number of pixels from 6 to 96"},
      {"--size inf doc.md", "tolvu: --size: 'inf' is not a number of pixels from 6 to 96"},
      {"--size nan doc.md", "tolvu: --size: 'nan' is not a number of pixels from 6 to 96"},
      {"--size 1e999 doc.md", "tolvu: --size: '1e999' is not a number of pixels from 6 to 96"},
      {"--size 12px doc.md", "tolvu: --size: '12px' is not a number of pixels from 6 to 96"},
      {"--size doc.md", "tolvu: --size: 'doc.md' is not a number of pixels from 6 to 96"},
      {"-o a.html -o b.html doc.md", "tolvu: -o given more than once"},
      {"--width wide --width narrow doc.md", "tolvu: --width given more than once"},
      {"-o '' doc.md", "tolvu: -o: needs a PATH"},
      {"--css '' doc.md", "tolvu: --css: needs a file name"},
      {"-x.md", "tolvu: unknown option -x.md"},
      {"-o - doc.md doc.md", "tolvu: several FILEs cannot all go to standard output"},
      {"-o out doc.md -", "tolvu: standard input (-) can only be the one FILE"},
      {"-o doc.md doc.md", "tolvu: will not write doc.md over its input doc.md"},
      {"--font \"$(printf 'a\\033[2Jb')\" doc.md", "tolvu: --font: 'a\\033[2Jb' is not one of sans, serif"},
      // Flags too, as the manual says of every option.
      {"--body --body doc.md", "tolvu: --body given more than once"},
      {"--highlight --line-numbers --highlight doc.md", "tolvu: --highlight given more than once"},
      {"--no-config -o x.html --no-config doc.md", "tolvu: --no-config given more than once"},
      {"--css - -", "tolvu: --css - and the FILE - cannot both read standard input"},
      {"-o out/ -", "tolvu: standard input (-) has no name to give its page in a folder: give -o FILE"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = folder.run(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.arguments;
    EXPECT_TRUE(outcome.err.starts_with(c.message + "\n")) << c.arguments << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find("Try 'tolvu --help'."), std::string::npos) << c.arguments;
    EXPECT_EQ(outcome.out, "") << c.arguments;
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"doc.md"});  // nothing written by any of them
}

TEST(Program, HelpAndVersion) {
  const Folder folder;
  const Outcome help = folder.run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: tolvu [OPTIONS] FILE...\n"));
  // Every option on a line of its own, starting with its name, with its values and its default.
  for (const char* line :
       {"\n  --body ", "\n  --source-map ", "\n  --line-numbers ", "\n  -o PATH ", "\n  --font sans|serif ",
        "\n  --size PX ", "\n  --width narrow|medium|wide ", "\n  --css FILE ",
        "\n  --vision normal|protanopia|deuteranopia|tritanopia|achromatopsia ", "\n  -h, --help ", "\n  --version "})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  for (const char* fact : {"(default: sans)", "(default: 16)", "(default: medium)", "(default: normal)"})
    EXPECT_NE(help.out.find(fact), std::string::npos) << fact;
  // --help wins wherever it stands, over errors the line would otherwise give.
  for (const char* arguments : {"--help --bogus", "--bogus --help", "-h", "--size x --help doc.md"})
    EXPECT_EQ(folder.run(arguments).out, help.out) << arguments;
  EXPECT_EQ(folder.run("--version").out, "tolvu " TOLVU_VERSION "\n");
  EXPECT_EQ(folder.run("--bogus --version").status, 0);
  // Help or version that cannot be written is a failure.
  for (const char* arguments : {"--help", "--version"}) {
    if (fs::exists("/dev/full")) {
      EXPECT_EQ(shellStatus(std::string(TOLVU_BINARY) + " " + arguments + " >/dev/full 2>/dev/null"), 1) << arguments;
    }
    EXPECT_EQ(shellStatus(std::string(TOLVU_BINARY) + " " + arguments + " >&- 2>/dev/null"), 1) << arguments;
  }
}

TEST(Program, ReadFailures) {
  const Folder folder;
  folder.write("doc.md", kDocument);
  const Outcome missing = folder.run("/nonexistent/tolvu.md");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tolvu: cannot read /nonexistent/tolvu.md: No such file or directory\n");
  EXPECT_TRUE(folder.run("--body /")
                  .err.starts_with("tolvu: a folder of FILEs needs -o SITE, the folder its pages go to; to preview it "
                                   "in the browser, use tolvu "
                                   "serve DIR\n"));
  // Standard input's own reason, not a generic one.
  EXPECT_EQ(folder.runFrom("-", ".").err, "tolvu: cannot read standard input: Is a directory\n");
  // A stylesheet that cannot be read: the same message, and no page.
  const Outcome css = folder.run("--css none.css -o page.html doc.md");
  EXPECT_EQ(css.status, 1);
  EXPECT_EQ(css.err, "tolvu: cannot read none.css: No such file or directory\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"doc.md"});
  // "--" ends the options: a file may start with a dash.
  folder.write("-x.md", kDocument);
  EXPECT_EQ(folder.run("-- -x.md").out, renderPage(std::string(kDocument), "-x.md"));
}

TEST(Program, NamesWithControlCharactersAreQuoted) {
  const Folder folder;
  ::setenv("TOLVU_TEST_NAME", "evil\x1b[2J\nname.md", 1);
  const Outcome outcome = folder.run("\"$TOLVU_TEST_NAME\"");
  ::unsetenv("TOLVU_TEST_NAME");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tolvu: cannot read 'evil'$'\\033''[2J'$'\\n''name.md': No such file or directory\n");
}

TEST(Program, NeverWritesOverAnInput) {
  const Folder folder;
  folder.write("notes.md", kDocument);
  fs::create_symlink("notes.md", folder.path("link.html"));
  fs::create_hard_link(folder.path("notes.md"), folder.path("hard.html"));
  folder.write("style.css", "p {}");
  for (const char* arguments :
       {"-o notes.md notes.md", "-o ./notes.md notes.md", "-o link.html notes.md", "-o hard.html notes.md",
        "--body -o notes.md notes.md", "-o notes.md -", "--css style.css -o style.css notes.md"}) {
    const Outcome outcome = folder.runFrom(arguments, "notes.md");
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_TRUE(outcome.err.starts_with("tolvu: will not write ")) << arguments << ": " << outcome.err;
  }
  EXPECT_EQ(folder.read("notes.md"), kDocument);
  EXPECT_EQ(folder.read("style.css"), "p {}");
}

TEST(Program, AFailedWriteLeavesTheEarlierFileWhole) {
  const Folder folder;
  std::string big;
  for (int k = 0; k < 3000; ++k) big += "# H" + std::to_string(k) + "\n\n- a **b**\n- c\n\n> q\n\n";
  folder.write("big.md", big);
  folder.write("page.html", "earlier page");
  // A file-size limit makes every write past it fail with EFBIG ("File too large"), as a full
  // disk fails with ENOSPC; left to its default, the signal kills the program part-way.
  const std::string command = "cd '" + folder.path("") + "' && ulimit -f 64 && ";
  for (const char* arguments : {"-o page.html big.md", "--body -o page.html big.md"}) {
    EXPECT_EQ(shellStatus(command + "trap '' XFSZ && " + TOLVU_BINARY + " " + arguments + " 2>/dev/null"), 1)
        << arguments;
    EXPECT_EQ(folder.read("page.html"), "earlier page") << arguments;
    EXPECT_NE(shellStatus(command + "exec " + TOLVU_BINARY + " " + arguments + " 2>/dev/null"), 0) << arguments;
    EXPECT_EQ(folder.read("page.html"), "earlier page") << arguments;
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"big.md", "page.html"}));  // no half page left
  // Without the limit the page replaces the file, which keeps its permissions.
  fs::permissions(folder.path("page.html"), fs::perms(0640));
  EXPECT_EQ(folder.run("-o page.html big.md").status, 0);
  EXPECT_EQ(folder.read("page.html"), renderPage(big, "big.md"));
  EXPECT_EQ(fs::status(folder.path("page.html")).permissions() & fs::perms::all, fs::perms(0640));
  // A link is followed: the file it names gets the page, the link stays a link.
  folder.write("target.html", "old");
  fs::create_symlink("target.html", folder.path("alias.html"));
  EXPECT_EQ(folder.run("--body -o alias.html big.md").status, 0);
  EXPECT_TRUE(fs::is_symlink(folder.path("alias.html")));
  EXPECT_EQ(folder.read("target.html"), body(big));
  // A device is written in place, never replaced.
  EXPECT_EQ(folder.run("-o /dev/null big.md").status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  const Outcome full = folder.run("--body -o /dev/full big.md");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tolvu: cannot write /dev/full: No space left on device\n");
  const Outcome unwritable = folder.run("--body -o /nonexistent/dir/x.html big.md");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "tolvu: cannot write /nonexistent/dir/x.html: No such file or directory\n");
  // A file that cannot be read leaves no output file behind.
  EXPECT_EQ(folder.run("--body -o fresh.html /nonexistent/tolvu.md").status, 1);
  EXPECT_FALSE(fs::exists(folder.path("fresh.html")));
}

TEST(Program, ManyFilesToAFolder) {
  const Folder folder;
  fs::create_directories(folder.path("docs/sub"));
  folder.write("docs/one.md", "# One\n");
  folder.write("docs/two.final.md", "# Two\n");
  folder.write("docs/sub/three.markdown", "# Three\n");
  const Outcome outcome =
      folder.run("--width narrow -o site docs/one.md nothing.md docs/two.final.md docs/sub/three.markdown");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // Not a terminal: nothing but the failure.
  EXPECT_EQ(outcome.err, "tolvu: cannot read nothing.md: No such file or directory\n");
  EXPECT_EQ(folder.names("site"), (std::vector<std::string>{"one.html", "three.html", "two.final.html"}));
  PreviewStyle narrow;
  narrow.width = PreviewWidth::narrow;
  EXPECT_EQ(folder.read("site/two.final.html"), renderPage("# Two\n", "two.final.md", {}, narrow));

  // One file and an existing folder; --body too.
  const Outcome one = folder.run("--body -o site docs/one.md");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(folder.read("site/one.html"), body("# One\n"));
  // Two inputs with one NAME: nothing is written.
  folder.write("docs/sub/one.md", "# Other\n");
  const Outcome clash = folder.run("-o fresh docs/one.md docs/sub/one.md");
  EXPECT_EQ(clash.status, 2);
  EXPECT_TRUE(clash.err.starts_with("tolvu: docs/one.md and docs/sub/one.md would both be written to fresh/one.html\n"))
      << clash.err;
  EXPECT_FALSE(fs::exists(folder.path("fresh")));
  // A file where the folder should be.
  EXPECT_EQ(folder.run("-o docs/one.md docs/sub/one.md docs/two.final.md").status, 2);
  EXPECT_EQ(folder.read("docs/one.md"), "# One\n");
}

TEST(Program, RoughEdgesOfOneFile) {
  const Folder folder;
  folder.write("doc.md", kDocument);
  // One FILE and a missing folder named as one: made, as for several FILEs.
  const Outcome fresh = folder.run("-o new/ doc.md");
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(folder.read("new/doc.html"), renderPage(std::string(kDocument), "doc.md"));
  // --css - reads the stylesheet from standard input, its byte-order mark dropped.
  PreviewStyle teal;
  teal.extraCSS = "h1 { color: teal; }\n";
  const Outcome css = folder.run("--css - doc.md", "\xEF\xBB\xBFh1 { color: teal; }\n");
  EXPECT_EQ(css.status, 0) << css.err;
  EXPECT_EQ(css.out, renderPage(std::string(kDocument), "doc.md", {}, teal));
  EXPECT_EQ(folder.runFrom("--css - -o doc.html doc.md", "doc.md").status, 0);
  folder.write("style.css", "p {}");
  const Outcome over = folder.runFrom("--css - -o style.css doc.md", "style.css");
  EXPECT_EQ(over.status, 2);
  EXPECT_TRUE(over.err.starts_with("tolvu: will not write style.css over its input standard input\n")) << over.err;
  EXPECT_EQ(folder.read("style.css"), "p {}");
}

TEST(Program, StandardInputIsTitledAfterItsFirstHeading) {
  const Folder folder;
  const struct {
    std::string arguments, input, title;
  } cases[] = {
      {"-", "# A *big* `#fff` & <b>\n", "A big #fff &amp; &lt;b&gt;"},
      {"-", "Intro\n\n## Second\n\n# First\n", "First"},
      {"-", "## Only a second\n\ntext\n", "Only a second"},
      {"-", "```\n# not a heading\n```\n", ""},
      {"-", "", ""},
      {"--dialect github -", "Setext\n======\n\n<h1>raw</h1>\n", "Setext"},
      {"--source-map -", "text\n\n#   Mapped   heading  \n", "Mapped heading"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = folder.run(c.arguments, c.input);
    EXPECT_EQ(outcome.status, 0) << c.input;
    EXPECT_NE(outcome.out.find("\n<title>" + c.title + "</title>\n"), std::string::npos) << c.input;
  }
  // A file keeps its name as its title.
  folder.write("notes.md", "# Heading\n");
  EXPECT_NE(folder.run("notes.md").out.find("<title>notes</title>"), std::string::npos);
}

TEST(Program, ProgressOnATerminalOnly) {
  const Folder folder;
  folder.write("a.md", "# A\n");
  folder.write("b.md", "# B\n");
  if (shellStatus("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  // script(1) runs the program on a pseudo-terminal and records what it shows.
  const std::string command = "cd '" + folder.path("") + "' && script -qec '" + TOLVU_BINARY +
                              " -o out a.md b.md missing.md' /dev/null >shown.txt";
  EXPECT_EQ(shellStatus(command), 1);
  const std::string shown = folder.read("shown.txt");
  EXPECT_NE(shown.find("tolvu: cannot read missing.md: No such file or directory"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2/3 files written in "), std::string::npos) << shown;  // not "3/3": one failed
  EXPECT_NE(shown.find(" files/s"), std::string::npos) << shown;
}
