// The `tolvu` program as people run it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/pipeline.h"
#include "test_support.h"

namespace {

// A status of -1 means no normal exit; real exit codes are 0 to 255, so the two cannot be
// confused.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The arguments go to the shell as they are, so the caller must quote anything the shell would
// split or expand. The process id in the file names keeps test processes running side by side
// apart.
Outcome run(const std::string& arguments, const std::string& input = "") {
  const std::string base = (std::filesystem::temp_directory_path() / ("tolvu-cli-" + std::to_string(::getpid()))).string();
  // The unnamed stream closes at the end of this statement, so the input is on disk before the
  // command starts.
  std::ofstream(base + ".in", std::ios::binary) << input;
  const std::string command = std::string(TOLVU_BINARY) + " " + arguments + " <" + base + ".in >" + base + ".out 2>" + base + ".err";
  const int raw = std::system(command.c_str());
  Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base + ".out"), slurp(base + ".err")};
  for (const char* suffix : {".in", ".out", ".err"}) std::filesystem::remove(base + suffix);
  return result;
}

// Replaces any file of that name; the caller removes it afterwards.
std::string writeDocument(const std::string& name, const std::string& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace

TEST(Cli, PrintsThePageBodyOrMappedBody) {
  const std::string path = writeDocument("tolvu-cli-doc.md", "Hello\n\n***\n");
  const Outcome page = run(path);
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out, renderPage("Hello\n\n***\n", path));
  EXPECT_TRUE(page.out.ends_with("</html>"));
  EXPECT_EQ(page.err, "");

  const Outcome bodyOnly = run("--body " + path);
  EXPECT_EQ(bodyOnly.out, u8(renderBody(documentLines("Hello\n\n***\n"))));
  // "-" reads the document from standard input; the two options correspond to the two flags of
  // renderBody, source map first.
  const Outcome mapped = run("--body --source-map --line-numbers -", "Hello\n\n***\n");
  EXPECT_EQ(mapped.out, u8(renderBody(documentLines("Hello\n\n***\n"), {true, true})));

  // The output file already exists here, so -o must overwrite it and leave standard output empty.
  const std::string output = writeDocument("tolvu-cli-out.html", "");
  EXPECT_EQ(run("-o " + output + " " + path).out, "");
  EXPECT_EQ(slurp(output), page.out);
  std::filesystem::remove(path);
  std::filesystem::remove(output);
}

TEST(Cli, TheBodyGoesOutBlockByBlockAndWriteFailuresAreReported) {
  std::string markdown;
  for (int k = 0; k < 300; ++k) markdown += "# H" + std::to_string(k) + "\n\n- a **b**\n- c\n\n> q\n\n";
  const std::string path = writeDocument("tolvu-cli-blocks.md", markdown);
  const std::string output = (std::filesystem::temp_directory_path() / "tolvu-cli-blocks.html").string();
  EXPECT_EQ(run("--body --line-numbers -o " + output + " " + path).status, 0);
  EXPECT_EQ(slurp(output), u8(renderBody(documentLines(markdown), {false, true})));
  std::filesystem::remove(output);

  // The missing folder makes opening the output fail, before anything can be written.
  const Outcome unwritable = run("--body -o /nonexistent/dir/x.html " + path);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(unwritable.err.starts_with("tolvu: cannot write /nonexistent/dir/x.html: ")) << unwritable.err;
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full opens normally but fails writes with "no space left", so this covers errors after
    // opening. It bypasses run(), which redirects standard output itself.
    const int raw = std::system((std::string(TOLVU_BINARY) + " --body " + path + " >/dev/full 2>/dev/null").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  }
  // A file that cannot be read leaves no output file behind.
  EXPECT_EQ(run("--body -o " + output + " /nonexistent/tolvu.md").status, 1);
  // The earlier removal of this file matters: if it exists now, the failed run created it.
  EXPECT_FALSE(std::filesystem::exists(output));
  std::filesystem::remove(path);
}

TEST(Cli, ReadFailuresAndUsageErrors) {
  const Outcome missing = run("/nonexistent/tolvu.md");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tolvu: cannot read /nonexistent/tolvu.md: No such file or directory\n");
  const Outcome directory = run("--body /");
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "tolvu: cannot read /: Is a directory\n");
  // Exit code 2 marks a wrong command line and 1 a failed read or write. No argument at all is a
  // usage error, so standard input has to be asked for with "-".
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--bogus x.md").status, 2);
  EXPECT_EQ(run("a.md b.md").status, 2);
  EXPECT_EQ(run("--help").status, 0);
  EXPECT_TRUE(run("--version").out.starts_with("tolvu "));
}
