// A document rendered over a small window of lines gives the body the whole document gives. A
// block that reads past its last line (a list over blank lines, a table row its delimiter row, an
// unclosed fence to the end) must be rendered again over a larger window, never cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "markdown/renderer.h"
#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

constexpr RenderOptions kModes[] = {
    {}, {.sourceMap = true, .lineNumbers = true}, {.sourceMap = false, .lineNumbers = true}, {.sourceMap = true}};

// Every small window, in every mode, against the body of the whole document's lines.
void expectSameOverSmallWindows(const std::string& name, std::string_view document) {
  const auto lines = documentLines(document);
  for (const RenderOptions options : kModes) {
    const std::string whole = u8(renderBody(lines, options));
    for (const auto size : kSmallWindows) {
      const std::string windowed = windowedBody(document, options, size);
      // A short message: the documents can be long.
      EXPECT_TRUE(windowed == whole) << name << ": differs over a window of " << size.lines << " lines or "
                                     << size.units << " units (source map " << options.sourceMap << ", line numbers "
                                     << options.lineNumbers << ")";
    }
  }
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += piece;
  return out;
}

}  // namespace

TEST(Window, BlocksThatLookPastTheirLastLine) {
  const std::string_view documents[] = {
      // Lists decide a blank line by the next non-blank line, however far.
      "- a\n\n\n\n  b\n",
      "- a\n\n\n\nb\n",
      "- a\n\n\n",
      "- a\n\n- b\n",
      "1. a\n2. b\n\n   c\n\n3. d\n",
      "- a\n  - b\n\n    c\n- d",
      "- [ ] task\n- [x] done\n\n\n\n- [X] late\n",
      "- a\n\n\n\n1. b\n",
      // A table starts only where the next line is a delimiter row.
      "x | y\n---\n",
      "| x | y |\n|---|---|\n| 1 | 2 |\n\ntext",
      "a\n| x | y |\n|---|---|\n",
      "| x |\n",
      "|   |   |\n|---|---|\n|   |   |\n|   |\n| 1 |   |   |\ntext\n|a|\n|-|\n",
      // Lines that would open a table after a block that takes them first.
      "# a | b\n|---|---|\n| 1 | 2 |\n",
      "> a | b\n|---|\n",
      "```\na | b\n|---|\n",
      // Fences and display math run to their closing line, or to the end.
      "```\ncode\n\n\nmore",
      "```js\na\n```\nafter",
      "~~~\n```\n~~~\n",
      "$$\nx\n\ny\n$$\n",
      "$$x\n\n",
      "```colors\n#fff\n#000 ink\n```\n",
      // Paragraphs and setext headings end at the line after them.
      "a\nb\n===\n",
      "a\nb\n---\nc",
      "a  \nb\\\nc",
      "a\n$$\nx\n$$",
      // Quotes end at their first line without a marker.
      "> a\n> b\n\n> c",
      "> [!NOTE]\n> body\n>\n> - x\n",
      "# h\ntext\n***\n",
      // Blank lines before, between and after blocks; nothing at all.
      "\n\n\n\nlate start",
      "a\n\n\n\n",
      "",
      "\n",
      "a",
      "\xEF\xBB\xBF- a\r\n\r\n\t- b\r\n",
  };
  for (const std::string_view document : documents) expectSameOverSmallWindows(std::string(document), document);
}

TEST(Window, LongAndDeepDocuments) {
  // Built by appending: chains of + on strings set off a false -Wrestrict in GCC 12.
  std::string listStair, quoteStair, paragraphs, longList, gap, gapEnded, fence, longLine, wide, longTable;
  for (int k = 0; k < 60; ++k) listStair.append(2 * k, ' ').append("- x\n");
  for (int k = 1; k <= 60; ++k) quoteStair.append(k, '>').append(" x\n");
  for (int k = 0; k < 400; ++k) paragraphs.append("line ").append(std::to_string(k)).append(k % 7 == 6 ? "\n\n" : "\n");
  for (int k = 0; k < 300; ++k) longList.append(k % 5 ? "- item\n" : "- item\n\n  more\n");
  gap.append("- a\n").append(500, '\n').append("  b\n");
  gapEnded.append("- a\n").append(500, '\n').append("b\n");
  // Long runs of blank lines, some of them white space, inside lists and between blocks, and where a
  // fence or display math shows them line by line.
  std::string gaps, fenceGap, mathGap;
  for (const char* item : {"- a\n", "  b\n", "  - c\n", "d\n", "# e\n", "1. f\n"})
    gaps.append(item).append(repeated(" \t\n\n", 150));
  gaps.append("- g");
  fenceGap.append("- ```\n").append(300, '\n').append("  x\n  ```\n").append(300, '\n').append("- y\n");
  mathGap.append("- $$\n").append(300, '\n').append("  x\n\n").append(300, '\n').append("$$ not\n");
  fence.append("```\n").append(repeated("code\n\n", 300));
  longLine.append(repeated("word *a* ", 3000)).append("\n\n").append(5000, 'x').append("\n- y\n");
  wide.append("|").append(repeated("a|", 300)).append("\n|").append(repeated("-|", 300));
  wide.append("\n|").append(repeated("1|", 300)).append("\n");
  longTable.append("a|b\n-|-\n").append(repeated("1|2\n", 400)).append("end");
  const std::pair<std::string_view, std::string_view> documents[] = {
      {"list over a gap of blank lines", gap},
      {"list ended by a gap of blank lines", gapEnded},
      {"gaps in lists and between blocks", gaps},
      {"gaps in a fence in a list", fenceGap},
      {"gaps in display math in a list", mathGap},
      {"list stair", listStair},
      {"quote stair", quoteStair},
      {"paragraphs", paragraphs},
      {"loose list", longList},
      {"unclosed fence", fence},
      {"long line, then more", longLine},
      {"wide table", wide},
      {"long table", longTable},
  };
  for (const auto& [name, document] : documents) expectSameOverSmallWindows(std::string(name), document);
}

TEST(Window, RealDocumentsAndFuzzFindings) {
  const std::filesystem::path root(TOLVU_TEST_DATA);
  std::vector<std::filesystem::path> files;
  for (const auto& folder : {root / "golden", root / "fuzz" / "corpus" / "document", root.parent_path() / "examples"})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".md" || entry.path().extension().empty()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 3u);
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    expectSameOverSmallWindows(path.filename().string(), bytes.str());
  }
}

// A line whose HTML runs far past what the driver hands on at once goes out while it is rendered,
// in every kind of block that can hold one, with more of the document after it; and comes out as
// the whole document's lines give it.
TEST(Window, VeryLongLinesGoOutInPiecesAndComeOutTheSame) {
  // About 40,000 units, whose HTML is four times as long.
  const std::string_view piece =
      "`#fff` `x` $a$ $$b$$ <http://x.y> http://a.b/c *e* **s** ~~d~~ _u_ [l](u \"`t`\") ![i `c`](p.png) \\* "
      "\xF0\x9F\x98\x80 & ";
  const std::string constructs = repeated(piece, 400);
  const std::string more = "\n\nafter\n\n- a\n- b\n\n> q\n\n# h\n\nend\n";
  const std::pair<std::string, std::string> documents[] = {
      {"paragraph", constructs + more},
      {"two lines of a paragraph", constructs + "  \n" + constructs + more},
      {"heading", "# " + constructs + more},
      {"list item", "- " + constructs + "\n- b" + more},
      {"task item", "- [ ] " + constructs + "\n- [x] b" + more},
      {"quote", "> " + constructs + more},
      {"callout", "> [!NOTE] " + constructs + "\n> " + constructs + more},
      {"table", "a|b\n-|-\n" + repeated("`#fff` *e* |", 3000) + "\nx|y" + more},
      {"last block", "a\n\n" + constructs},
  };
  // The usual window, and one so small that every block is laid out first and then grown into.
  constexpr MarkdownRenderer::WindowSize kWindows[] = {{}, {.lines = 2, .units = 64}};
  for (const auto& [name, document] : documents) {
    for (const RenderOptions options : kModes) {
      const std::string whole = u8(renderBody(documentLines(document), options));
      for (const auto size : kWindows) EXPECT_TRUE(windowedBody(document, options, size) == whole) << name;
    }
  }

  // What the driver hands on at a time, for a paragraph of one long line.
  const std::string document = repeated(piece, 1500) + more;
  const auto lines = documentLines(document);
  std::size_t next = 0;
  MarkdownRenderer::LineWindow window([&](MarkdownRenderer::LineWindow& into) {
    const std::u16string_view line = lines[next++];
    std::copy(line.begin(), line.end(), into.lineRoom(line.size()));
    into.endLine(line.size());
    return next < lines.size();
  });
  std::size_t largest = 0, total = 0;
  MarkdownRenderer::renderBlocks(window, false, false, [&](std::u16string_view html) {
    largest = std::max(largest, html.size());
    total += html.size();
  });
  EXPECT_GT(total, 10 * MarkdownRenderer::StreamedOutput::kUnits);
  EXPECT_LT(largest, 2 * MarkdownRenderer::StreamedOutput::kUnits);
}
