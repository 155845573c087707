// The Finder thumbnail's decisions: its shape in the host's largest size, its title, which lines it
// shows and how they wrap.
#include "preview/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "preview/page.h"
#include "text/utf.h"

using namespace tolvu;

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> wrapped(std::string_view line, std::size_t columns) {
  std::vector<std::string> out;
  for (const auto& piece : wrapLine(text::decodeUtf8(line), columns)) out.push_back(text::toUtf8(piece));
  return out;
}

// A layout of the default style on a 256-point square: the largest the host usually asks for.
ThumbnailLayout squareLayout() { return thumbnailLayout(256, 256, PreviewStyle{}); }

}  // namespace

TEST(ThumbnailLayout, TheSheetFitsTheLargestSizeInThePagesShape) {
  const ThumbnailLayout square = squareLayout();
  EXPECT_DOUBLE_EQ(square.height, 256);
  EXPECT_DOUBLE_EQ(square.width, 256 * 8.5 / 11);
  EXPECT_DOUBLE_EQ(square.scale, square.width / kThumbnailSheetWidth);
  EXPECT_DOUBLE_EQ(square.textSize, 16 * square.scale);
  EXPECT_EQ(square.columns, 55u);  // (512 - 2 * 36) / (0.5 * 16)
  EXPECT_EQ(square.titleColumns, 31u);
  const ThumbnailLayout wide = thumbnailLayout(1000, 100, PreviewStyle{});
  EXPECT_DOUBLE_EQ(wide.height, 100);
  EXPECT_DOUBLE_EQ(wide.width, 100 * 8.5 / 11);
  const ThumbnailLayout tall = thumbnailLayout(100, 1000, PreviewStyle{});
  EXPECT_DOUBLE_EQ(tall.width, 100);
  // The columns are the sheet's, whatever its size: a small icon is the same sheet, smaller.
  EXPECT_EQ(tall.columns, square.columns);

  // The settings' size and font: larger text, fewer characters a line; a size out of range is 16.
  PreviewStyle large;
  large.size = 32;
  large.font = PreviewFont::serif;
  const ThumbnailLayout big = thumbnailLayout(256, 256, large);
  EXPECT_EQ(big.columns, 27u);
  EXPECT_EQ(big.font, PreviewFont::serif);
  EXPECT_DOUBLE_EQ(big.textSize, 2 * square.textSize);
  PreviewStyle odd;
  odd.size = std::nan("");
  EXPECT_EQ(thumbnailLayout(256, 256, odd).columns, square.columns);
  odd.size = 1e9;
  EXPECT_EQ(thumbnailLayout(256, 256, odd).columns, square.columns);

  // Nothing to draw on: an empty layout, and the text is still decided without lines.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (const auto& [w, h] : {std::pair{0.0, 256.0}, {256.0, -1.0}, {nan, 256.0}, {256.0, inf}}) {
    const ThumbnailLayout none = thumbnailLayout(w, h, PreviewStyle{});
    EXPECT_TRUE(none.empty()) << w << " by " << h;
    const ThumbnailText text = thumbnailText("# Hi\nthere\n", "a.md", Dialect::tolvu, none);
    EXPECT_EQ(text.title, "Hi");
    EXPECT_TRUE(text.lines.empty());
  }
}

TEST(ThumbnailLayout, ColoursAreThePagesSchemes) {
  const auto hex = [](std::uint32_t rgb) {
    char out[8];
    std::snprintf(out, sizeof out, "#%06x", rgb);
    return std::string(out);
  };
  const std::string sheet(kBaseStylesheet);
  const ThumbnailColours light = thumbnailColours(false), dark = thumbnailColours(true);
  EXPECT_NE(sheet.find("--fg: " + hex(light.text) + "; --muted: #6e6e73; --bg: " + hex(light.background) +
                       "; --border: " + hex(light.border)),
            std::string::npos);
  EXPECT_NE(sheet.find("--fg: " + hex(dark.text) + "; --muted: #98989f; --bg: " + hex(dark.background) +
                       "; --border: " + hex(dark.border)),
            std::string::npos);
}

TEST(ThumbnailText, WrapLineBreaksAtSpacesAndInsideLongWords) {
  const struct {
    std::string_view line;
    std::size_t columns;
    Lines pieces;
  } cases[] = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"exactly ten", 11, {"exactly ten"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"one   two", 4, {"one", "two"}},                         // the spaces at a break go
      {"    - indented item", 14, {"    - indented", "item"}},  // indentation stays on the first piece
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},                // a word longer than a line is cut
      {"a abcdefghij", 4, {"a", "abcd", "efgh", "ij"}},
      {"caf\u00e9 cafe\u0301 x", 5, {"caf\u00e9", "cafe\u0301", "x"}},  // a combining mark is part of its letter
      {"\u65e5\u672c\u8a9e\u306e\u6587", 4, {"\u65e5\u672c", "\u8a9e\u306e", "\u6587"}},  // wide: two columns each
      {"\U0001F600\U0001F600 ok", 4, {"\U0001F600\U0001F600", "ok"}},
      {"\u65e5x", 1, {"\u65e5", "x"}},  // a character wider than the line still goes somewhere
      {"trailing   ", 20, {"trailing"}},
      {"x", 0, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped(c.line, c.columns), c.pieces) << c.line << " in " << c.columns;
}

TEST(ThumbnailText, TheTitleIsTheFirstHeadingsTextElseTheFileName) {
  const ThumbnailLayout layout = squareLayout();
  const struct {
    std::string_view document;
    Dialect dialect;
    std::string_view title;
  } cases[] = {
      {"# Release notes\n", Dialect::tolvu, "Release notes"},
      {"Intro\n\n## A *second* `level` ##\n", Dialect::tolvu, "A second level"},      // markup left out
      {"Fish &amp; chips &lt;3\n=====\n", Dialect::tolvu, "Fish &amp; chips &lt;3"},  // setext; escaped once only
      {"# Fish & chips <3 \"x\"\n", Dialect::tolvu, "Fish & chips <3 \"x\""},
      {"```sh\n# not a heading\n```\n# Real\n", Dialect::tolvu, "Real"},  // a comment in a fence is no heading
      {"#\n# Second\n", Dialect::tolvu, "Second"},                        // an empty heading is none
      {"Just text, no heading.\n", Dialect::tolvu, "report.final"},
      {"", Dialect::tolvu, "report.final"},
      {"# Colour `#ff0000` and $x^2$\n", Dialect::tolvu, "Colour #ff0000 and x^2"},
      {"# GitHub **title** &#x263A;\n", Dialect::github, "GitHub title \u263a"},
      {"---\ntitle: Front\n---\n\nText\n\nHeading\n-------\n", Dialect::github, "Heading"},
      {"# Tolvu\n\n<h1>raw</h1>\n", Dialect::tolvu, "Tolvu"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnailText(c.document, "/docs/report.final.md", c.dialect, layout).title, c.title) << c.document;
}

TEST(ThumbnailText, TheLinesAreTheDocumentsOwnTextBelowTheTitle) {
  const ThumbnailLayout layout = squareLayout();
  const struct {
    std::string_view document;
    Lines titleLines, lines;
  } cases[] = {
      // The opening heading is the title, not a line too; blank runs are one; tabs are four spaces.
      {"# Notes\n\n\n\nFirst *line*\r\n\n\n- item\n\tcode\n\n\n",
       {"Notes"},
       {"First *line*", "", "- item", "    code"}},
      {"Notes\n===\nBody\n", {"Notes"}, {"Body"}},
      // A heading further down is the title, and its line stays where it is.
      {"Intro\n\n# Later\n", {"Later"}, {"Intro", "", "# Later"}},
      // No heading: the file name is the title and every line shows.
      {"\n\nplain\n", {"notes"}, {"plain"}},
      // A front matter block at the start is not shown; a rule later is.
      {"---\ntitle: x\n---\n# Head\ntext\n---\nmore\n", {"Head"}, {"text", "---", "more"}},
      // An opening "---" that closes nowhere is text (a rule).
      {"---\nno end\n", {"notes"}, {"---", "no end"}},
      {"---\nx: 1\n---\nNot a heading\n", {"notes"}, {"Not a heading"}},
      {"", {"notes"}, {}},
      {"# Only a title\n", {"Only a title"}, {}},
  };
  for (const auto& c : cases) {
    const ThumbnailText text = thumbnailText(c.document, "notes.md", Dialect::tolvu, layout);
    EXPECT_EQ(text.titleLines, c.titleLines) << c.document;
    EXPECT_EQ(text.lines, c.lines) << c.document;
  }
}

TEST(ThumbnailText, TheSheetHoldsAsManyLinesAsFit) {
  std::string document = "# A title long enough to take two lines of the sheet, and then a good deal more than that\n";
  for (int k = 1; k <= 100; ++k) document += "line " + std::to_string(k) + " of a long document\n";
  const ThumbnailLayout layout = squareLayout();
  const ThumbnailText text = thumbnailText(document, "long.md", Dialect::tolvu, layout);
  ASSERT_EQ(text.titleLines.size(), kThumbnailTitleLines);
  EXPECT_EQ(text.titleLines[0], "A title long enough to take two");  // 31 characters: a whole line
  EXPECT_EQ(text.titleLines[1], "lines of the sheet, and then a\u2026");
  // (sheet 662.6 - 2 * 36 margin - 2 * 32 title - 8 gap) / 24 a line: 21 lines.
  ASSERT_EQ(text.lines.size(), 21u);
  EXPECT_EQ(text.lines.front(), "line 1 of a long document");
  EXPECT_EQ(text.lines.back(), "line 21 of a long document");
  const double used = 2 * layout.margin + 2 * layout.titleLineHeight + layout.titleGap +
                      static_cast<double>(text.lines.size()) * layout.lineHeight;
  EXPECT_LE(used, layout.height);
  EXPECT_GT(used + layout.lineHeight, layout.height);

  // A long line wraps, and its pieces count among the lines: a one-line title leaves room for 22.
  const std::string wide = "# T\n" + std::string(2000, 'x') + "\n";
  const ThumbnailText wrappedText = thumbnailText(wide, "w.md", Dialect::tolvu, layout);
  EXPECT_EQ(wrappedText.lines, Lines(22, std::string(55, 'x')));
  // The largest text: 9 characters a line, and room for one line below the title.
  PreviewStyle largest;
  largest.size = maxTextSize;
  const ThumbnailLayout big = thumbnailLayout(256, 256, largest);
  const ThumbnailText huge = thumbnailText(document, "long.md", Dialect::tolvu, big);
  EXPECT_EQ(huge.titleLines.size(), kThumbnailTitleLines);
  EXPECT_EQ(huge.lines, Lines{"line 1 of"});
  EXPECT_EQ(huge.titleLines[1].substr(huge.titleLines[1].size() - 3), "\u2026");
}

TEST(ThumbnailText, EveryDocumentGivesTextThatFitsItsSheet) {
  // The Markdown examples, and lines made to strain the wrapping: lines that fit exactly, no space
  // at all, spaces only, wide characters against an odd column count, combining marks, a lone
  // surrogate's repair.
  std::vector<std::string> documents;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TOLVU_TEST_DATA) / "markdown/examples"))
    if (entry.path().extension() == ".md") {
      std::ifstream in(entry.path(), std::ios::binary);
      documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  ASSERT_GE(documents.size(), 3u);
  documents.push_back(std::string(55, 'a') + " " + std::string(56, 'b') + "\n" + std::string(300, ' ') + "x\n");
  std::string wide, marks;
  for (int k = 0; k < 200; ++k) wide += k % 7 ? "\u6f22" : " ";
  for (int k = 0; k < 200; ++k) marks += "e\u0301\u0302";
  documents.push_back("# " + wide + "\n" + wide + "\n\n\n\n" + marks + "\n\xED\xA0\x80 broken\n");
  documents.push_back(std::string(5000, '\n') + "# late\n");

  for (const double size : {6.0, 16.0, 23.0, 96.0}) {
    PreviewStyle style;
    style.size = size;
    const ThumbnailLayout layout = thumbnailLayout(512, 512, style);
    for (const auto& document : documents) {
      for (const Dialect dialect : {Dialect::tolvu, Dialect::github}) {
        const ThumbnailText text = thumbnailText(document, "doc.md", dialect, layout);
        ASSERT_LE(text.titleLines.size(), kThumbnailTitleLines);
        const double used = 2 * layout.margin + static_cast<double>(text.titleLines.size()) * layout.titleLineHeight +
                            layout.titleGap + static_cast<double>(text.lines.size()) * layout.lineHeight;
        EXPECT_LE(used, layout.height + 1e-6) << size << ": " << document.substr(0, 40);
        for (const auto& line : text.lines) {
          ASSERT_TRUE(text::decodeUtf8Strict(line).has_value());
          if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            EXPECT_LE(line.size(), layout.columns) << line;
          }
          EXPECT_EQ(line.find('\n'), std::string::npos);
        }
      }
    }
  }
}
