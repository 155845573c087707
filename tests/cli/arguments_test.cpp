// The everyday command lines, read without building the full option parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/arguments.h"

using namespace tolvu;

namespace {

// The returned pointers borrow the characters of `words`, so that vector must outlive the result
// and stay unchanged; passing a temporary would leave them dangling. The program name takes slot
// 0, as in main, so no words still gives a count of 1. No null pointer ends the list: callers pass
// size() as the count.
std::vector<const char*> commandLine(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"tolvu"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return argv;
}

// Each word is quoted so that a failure message shows empty words and word boundaries: {"-o", ""}
// becomes " '-o' ''".
std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += " '" + word + "'";
  return line;
}

}  // namespace

// Every line of up to four words drawn from the plain shapes and their near misses: whatever the
// short reader accepts, the full parser reads the same way.
TEST(PlainArguments, ReadEveryLineTheyAcceptAsTheFullParserDoes) {
  // With these 20 words the loops below try 20 + 400 + 8000 + 160000 = 168420 lines, so each added
  // word makes the test noticeably longer.
  const std::vector<std::string> words = {"--body", "--source-map", "--line-numbers",
                                          "-o",     "out.html",     "-",
                                          "doc.md", "--",           "",
                                          "-x.md",  "--bod",        "--body=1",
                                          "--font", "-oout.html",   "--version",
                                          "serve",  "--no-config",  "--dialect",
                                          "github", "tolvu"};
  std::size_t accepted = 0;
  // One index into `words` per position of the line, counted up like the digits of a number in
  // base words.size().
  std::vector<std::size_t> at;
  for (std::size_t length = 1; length <= 4; ++length) {
    at.assign(length, 0);
    for (;;) {
      std::vector<std::string> line;
      for (std::size_t k : at) line.push_back(words[k]);
      const auto argv = commandLine(line);
      // A refused line is no failure here, since the short reader may leave anything to the full
      // parser; only accepted lines are compared.
      if (const auto plain = plainArguments(static_cast<int>(argv.size()), argv.data())) {
        ++accepted;
        const auto full = parseArguments(static_cast<int>(argv.size()), argv.data());
        // This has to stop the test rather than just record a failure, because std::get below
        // throws when the result holds another alternative.
        ASSERT_TRUE(std::holds_alternative<ProgramArguments>(full)) << joined(line);
        const auto& expected = std::get<ProgramArguments>(full);
        EXPECT_EQ(plain->files, expected.files) << joined(line);
        EXPECT_EQ(plain->output, expected.output) << joined(line);
        EXPECT_EQ(plain->body, expected.body) << joined(line);
        EXPECT_EQ(plain->options.sourceMap, expected.options.sourceMap) << joined(line);
        EXPECT_EQ(plain->options.lineNumbers, expected.options.lineNumbers) << joined(line);
        EXPECT_EQ(plain->options.dialect, expected.options.dialect) << joined(line);
        EXPECT_TRUE(plain->style.style == expected.style.style) << joined(line);
        EXPECT_EQ(plain->style.cssPath, expected.style.cssPath) << joined(line);
        EXPECT_EQ(plain->noConfig, expected.noConfig) << joined(line);
        // Sorted copies are compared, so the two parsers may record the given options in different
        // orders, but a missing or repeated entry still shows.
        auto given = plain->given, expectedGiven = expected.given;
        std::sort(given.begin(), given.end());
        std::sort(expectedGiven.begin(), expectedGiven.end());
        EXPECT_EQ(given, expectedGiven) << joined(line);
      }
      // Steps to the next combination, position 0 fastest: a position that reaches the end returns
      // to 0 and carries into the next. For length 2, {19, 0} becomes {0, 1}.
      std::size_t k = 0;
      while (k < length && ++at[k] == words.size()) at[k++] = 0;
      // The carry ran past the last position, as from {19, 19}, so every line of this length has
      // been tried.
      if (k == length) break;
    }
  }
  // Without this floor, a reader that refused every line would pass, as nothing would be compared.
  EXPECT_GT(accepted, 100u);
}

TEST(PlainArguments, TakeTheEverydayLinesAndLeaveTheRest) {
  const std::vector<std::vector<std::string>> everyday = {{"doc.md"},
                                                          {"-"},
                                                          {"--body", "doc.md"},
                                                          {"doc.md", "--source-map", "--line-numbers", "--body"},
                                                          {"-o", "out.html", "doc.md"},
                                                          {"doc.md", "-o", "-"},
                                                          {"--no-config", "doc.md"},
                                                          {"--dialect", "github", "--body", "doc.md"}};
  for (const auto& line : everyday) {
    const auto argv = commandLine(line);
    // Only acceptance is checked here; the values read are compared with the full parser's in the
    // test above.
    EXPECT_TRUE(plainArguments(static_cast<int>(argv.size()), argv.data())) << joined(line);
  }
  // Left to the full parser: its errors, help and the options with values of their own.
  const std::vector<std::vector<std::string>> others = {{},
                                                        {"a.md", "b.md"},
                                                        {"--body", "--body", "doc.md"},
                                                        {"-o", "a", "-o", "b", "doc.md"},
                                                        {"-o", "doc.md"},
                                                        {"-o", "--body", "doc.md"},
                                                        {"--", "-x.md"},
                                                        {"--help"},
                                                        {"--font", "serif", "doc.md"},
                                                        {"--dialect", "markdown", "doc.md"},
                                                        {"--dialect=github", "doc.md"},
                                                        {"--dialect", "github", "--dialect", "tolvu", "doc.md"},
                                                        {""}};
  for (const auto& line : others) {
    const auto argv = commandLine(line);
    EXPECT_FALSE(plainArguments(static_cast<int>(argv.size()), argv.data())) << joined(line);
  }
}
