// The stand-in extension executable: its main hands over to NSExtensionMain, which plays the host
// for one file request and writes the reply's data.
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

// The arguments go into the shell command unquoted and as written, so an empty string starts the
// program with no argument at all.
Outcome runExtension(const std::string& arguments) {
  const std::string base =
      (std::filesystem::temp_directory_path() / ("tolvu-extension-" + std::to_string(::getpid()))).string();
  // The process id in the base name keeps test processes that run side by side from overwriting
  // each other's output, and the two streams go to separate files so each can be checked alone.
  const int raw =
      std::system((std::string(TOLVU_EXTENSION) + " " + arguments + " >" + base + ".out 2>" + base + ".err").c_str());
  Outcome outcome;
  // std::system gives a wait status, not an exit code, so an exit with 2 has to be unpacked first.
  // A program ended by a signal becomes -1, which no exit code can equal.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  for (auto [suffix, text] : {std::pair{".out", &outcome.out}, std::pair{".err", &outcome.err}}) {
    std::ifstream in(base + suffix, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    *text = read.str();
    std::filesystem::remove(base + suffix);
  }
  return outcome;
}

}  // namespace

TEST(Extension, OneFileRequestAnsweredWithThePreviewPage) {
  const std::string path = (std::filesystem::temp_directory_path() / "tolvu-extension-doc.md").string();
  std::ofstream(path, std::ios::binary) << "# Hi\n\n> [!TIP]\n> x\n";
  const Outcome page = runExtension(path);
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out, renderPage("# Hi\n\n> [!TIP]\n> x\n", path));
  EXPECT_EQ(page.err, "");
  std::filesystem::remove(path);

  // The read's own error reaches the host unchanged.
  const Outcome missing = runExtension("/nonexistent/tolvu.md");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "NSPOSIXErrorDomain 2: /nonexistent/tolvu.md: No such file or directory\n");
  // A call without a file has its own status, 2, distinct from the 1 of a failed read.
  EXPECT_EQ(runExtension("").status, 2);
}
