// Whole pages compared byte for byte with their golden files in tests/golden (see its README).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/pipeline.h"

using namespace tolvu;

namespace {

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The first line where two pages part, so that a failure does not print two whole pages.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  // Ends at the first differing byte, or at the shorter length when one page is the start of the
  // other.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t line = static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + at, '\n')) + 1;
  // Steps back to the start of the line; with no earlier line feed, rfind gives npos and adding 1
  // wraps to 0. For "a\nbc" against "a\nbd", at is 3, line is 2 and from is 2, so the excerpts
  // start at "bc" and "bd".
  const std::size_t from = expected.rfind('\n', at == 0 ? 0 : at - 1) + 1;
  return "line " + std::to_string(line) + ": expected \"" + expected.substr(from, at - from + 60) + "\"\n  actual \"" +
         actual.substr(from, at - from + 60) + "\"";
}

TEST(GoldenPages, EachDocumentRendersItsGoldenPages) {
  const std::filesystem::path folder = std::filesystem::path(TOLVU_TEST_DATA) / "golden";
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path markdown = entry.path();
    if (markdown.extension() != ".md") continue;
    ++documents;
    const std::string bytes = contentsOf(markdown);
    // A document x.md needs two golden files: x.html for the default options and x.mapped.html
    // with source map and line numbers.
    const struct {
      std::string suffix;
      RenderOptions options;
    } pages[] = {{".html", {}}, {".mapped.html", {.sourceMap = true, .lineNumbers = true}}};
    for (const auto& page : pages) {
      const std::filesystem::path golden = folder / (markdown.stem().string() + page.suffix);
      // contentsOf gives an empty string for a missing file, so its absence is reported here by
      // name.
      ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
      const std::string expected = contentsOf(golden);
      const std::string actual = renderPage(bytes, markdown.string(), page.options);
      EXPECT_TRUE(actual == expected) << golden.filename() << " " << firstDifference(expected, actual);
    }
  }
  // Without a minimum, an empty folder would pass with nothing compared.
  EXPECT_GE(documents, 2);
}

}  // namespace
