// Runs the Markdown examples in tests/markdown/examples/*.md, each as a test of its own.
//
// An example is a block opened by a line of 32 backticks followed by " example" (optionally with
// the words "source-map" and "line-numbers"), holding the Markdown input, a line ".", the expected
// body HTML, and a closing line of 32 backticks. Everything outside examples is prose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

struct Example {
  std::string name;  // file stem and line of the opening fence
  std::string file;
  int line = 0;
  std::string input;
  std::string expected;
  RenderOptions options;
};

// gtest names the failing example by this instead of dumping its bytes.
void PrintTo(const Example& example, std::ostream* out) { *out << example.file << ":" << example.line; }

const std::string kFence(32, '`');

// Examples whose closing fence never came: each would silently swallow the prose after it.
std::vector<std::string>& unclosedExamples() {
  static std::vector<std::string> unclosed;
  return unclosed;
}

std::vector<Example> loadExamples() {
  std::vector<Example> examples;
  unclosedExamples().clear();
  const std::filesystem::path folder = std::filesystem::path(TOLVU_TEST_DATA) / "markdown" / "examples";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int number = 0;
    enum { prose, input, output } state = prose;
    Example current;
    while (std::getline(in, line)) {
      ++number;
      if (state == prose) {
        if (line.rfind(kFence + " example", 0) != 0) continue;
        current = Example{};
        current.file = path.filename().string();
        current.line = number;
        current.name = path.stem().string() + "_" + std::to_string(number);
        std::replace_if(current.name.begin(), current.name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        current.options.sourceMap = line.find("source-map") != std::string::npos;
        current.options.lineNumbers = line.find("line-numbers") != std::string::npos;
        state = input;
      } else if (state == input) {
        if (line == ".") {
          if (!current.input.empty()) current.input.pop_back();  // the last line feed ends the input
          state = output;
        } else {
          current.input += line + "\n";
        }
      } else if (line == kFence) {
        examples.push_back(current);
        state = prose;
      } else {
        current.expected += line + "\n";
      }
    }
    if (state != prose) unclosedExamples().push_back(current.file + ":" + std::to_string(current.line));
  }
  return examples;
}

class MarkdownExample : public testing::TestWithParam<Example> {};

TEST_P(MarkdownExample, RendersAsExpected) {
  const Example& example = GetParam();
  const std::string html = u8(renderBody(documentLines(example.input), example.options));
  EXPECT_EQ(html, example.expected) << example.file << ":" << example.line << "\n--- input ---\n" << example.input;
}

// The program reads a document a window of lines at a time; the smallest windows must not show.
TEST_P(MarkdownExample, RendersAsExpectedOverSmallWindows) {
  const Example& example = GetParam();
  for (const auto size : kSmallWindows)
    EXPECT_EQ(windowedBody(example.input, example.options, size), example.expected)
        << example.file << ":" << example.line << ", a window of " << size.lines << " lines or " << size.units
        << " units";
}

INSTANTIATE_TEST_SUITE_P(Examples, MarkdownExample, testing::ValuesIn(loadExamples()),
                         [](const testing::TestParamInfo<Example>& param) { return param.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MarkdownExample);

TEST(MarkdownExamples, EveryExampleIsClosed) {
  (void)loadExamples();
  EXPECT_TRUE(unclosedExamples().empty()) << "an example is never closed: " << unclosedExamples().front();
}

}  // namespace
