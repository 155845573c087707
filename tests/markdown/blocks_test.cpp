/*
 * Checks how Markdown lines become HTML blocks, from recognising a single line up to rendering
 * whole documents. Tables of input and expected output fix the rules for headings, anchors,
 * callouts and attributes; where the renderer scans by hand, a regular expression or its own
 * general path gives the reference answer. Later tests call renderBlocks or appendBlocks with line
 * maps, nesting beyond kMaxDepth and lines of a megabyte, where comparing the start or end of the
 * output can be enough. The helpers build long inputs and turn results into UTF-8. The tests share
 * no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "design/design_blocks.h"
#include "markdown/renderer.h"
#include "test_support.h"
#include "text/regex.h"
#include "text/strings.h"

using namespace tolvu;

using namespace MarkdownRenderer;

namespace {

std::u16string repeated(std::u16string_view piece, std::size_t times) {
  std::u16string out;
  // One reservation avoids repeated copying; some inputs below repeat a piece half a million
  // times.
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

// By default the lines are loose, without line numbers and without a map, so the HTML carries no
// source attributes.
std::string render(const std::vector<std::u16string>& lines, bool tight = false, bool lineNumbers = false,
                   LineMap map = std::nullopt) {
  return u8(renderBlocks(views(lines), tight, lineNumbers, map));
}

}  // namespace

// Spaces are skipped wherever they stand, but the marks must all be the same: "- -" has too few
// and "-*-" mixes two. A combining accent joins the last dash of its line, which then no longer
// counts as a dash.
TEST(IsRule, ThreeEqualMarksWithAnySpaces) {
  const struct { const char16_t* line; bool rule; } cases[] = {
      {u"***", true},   {u"- - -", true}, {u"_ _ _", true}, {u" * * * * ", true}, {u"-----", true},
      {u"**", false},   {u"-*-", false},  {u"--a", false},  {u"", false},          {u"   ", false},
      {u"===", false},  {u"- -", false},  {u"-\t-\t-", false},  // only U+0020 is skipped
      {u"---\u0301", false}, {u"\u00A0---", false}};
  for (const auto& c : cases) EXPECT_EQ(isRule(c.line), c.rule) << u8(c.line);
}

// A false result does not mean plain text: math and tables also give false, so a caller has to
// look for those separately.
TEST(StartsBlock, FencesHeadingsRulesAndQuotesButNotMathOrTables) {
  const struct { const char16_t* line; bool starts; } cases[] = {
      {u"```", true},    {u"  ~~~ x", true}, {u"# a", true},   {u"   ######", true}, {u"***", true},
      {u" > x", true},   {u"$$", false},     {u"| a | b |", false}, {u"|---|", false}, {u"", false},
      {u"text", false},  {u"#tag", false},   {u"``", false},  {u">\u0301", false}, {u"`\u0301``", false}};
  for (const auto& c : cases) EXPECT_EQ(startsBlock(c.line), c.starts) << u8(c.line);
}

// The number of marks is the level, from 1 to 6; a seventh makes the line ordinary text. Closing
// marks go only when a space stands before them, so "foo#" stays whole.
TEST(Heading, LevelsTextsAndNonHeadings) {
  const struct { const char16_t* line; std::optional<Heading> expected; } cases[] = {
      {u"# Title", Heading{1, u"Title"}},
      {u"###   Title  ###", Heading{3, u"Title"}},
      {u"###### six", Heading{6, u"six"}},
      {u"## #", Heading{2, u""}},
      {u"#", Heading{1, u""}},
      {u"## ### ####", Heading{2, u""}},
      {u"# foo#", Heading{1, u"foo#"}},
      {u"# a # b", Heading{1, u"a # b"}},
      {u"# #a", Heading{1, u"#a"}},
      {u"####### x", std::nullopt},
      {u"#x", std::nullopt},
      {u"#\u00A0x", std::nullopt},       // only U+0020 may follow the marks
      {u"# \u0301x", std::nullopt},      // a space carrying a combining mark is no space
      {u"#\u0301 x", std::nullopt},      // nor is such a "#" a mark
      {u"x # y", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(heading(c.line), c.expected) << u8(c.line);
}

// The closing sequence is found by hand; the pattern it stands for is the plain definition.
TEST(Heading, ClosingSequenceAsThePatternRemovesIt) {
  const text::Regex closing(u"\\s+#+\\s*$");
  const auto plain = [&](std::u16string_view text) -> std::u16string {
    const std::u16string removed = closing.removeAll(text::trim(text));
    // For "## ### ####" the text is "### ####"; the pattern removes " ####" and leaves "###",
    // which is marks only, so the heading is empty.
    return removed.empty() || text::consistsOnlyOf(removed, u'#') ? u"" : removed;
  };
  std::vector<std::u16string> texts = {u"a ## #",  u"a #b #",   u"a  #  #  ", u"a#",  u"a \u0301#",
                                       u"a #\u0301", u"##a ##", u"a # # #", u"a\r#",   u"a #\r"};
  // Every unit of the Basic Multilingual Plane as the white space before and after the closing run.
  for (char32_t c = 1; c < 0x10000; ++c) {
    // Surrogate halves are not characters on their own, so they are left out.
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::u16string unit(1, static_cast<char16_t>(c));
    // The mark is removed only if the unit counts as white space: a tab leaves "a", while "b"
    // leaves "ab#".
    texts.push_back(u"a" + unit + u"#");
    // Here the unit follows the mark instead, which tests the trailing white space of the pattern.
    texts.push_back(u"a #" + unit);
  }
  for (const auto& text : texts) {
    // The line is trimmed first, as the reference trims its text, so both see the same ending.
    const auto found = heading(text::trim(u"# " + text));
    ASSERT_TRUE(found) << u8(text);
    EXPECT_EQ(found->text, plain(text)) << u8(text);
  }
}

// Spaces and dashes are turned into dashes one for one, neither merged nor trimmed: " -x- " gives
// "--x--". Anchors can therefore start with a dash or be empty.
TEST(Slug, LettersNumbersAndDashes) {
  const struct { const char16_t* text; const char16_t* anchor; } cases[] = {
      {u"Hello, World!", u"hello-world"},
      {u"A  B", u"a--b"},
      {u"*Bold* move", u"bold-move"},
      {u"\u00DCber Gr\u00F6\u00DFe", u"\u00FCber-gr\u00F6\u00DFe"},
      {u"[Link](x.md)", u"linkxmd"},
      {u"snake_case", u"snakecase"},
      {u"", u""},
      {u" -x- ", u"--x--"},
      {u"\u0130stanbul", u"i\u0307stanbul"},      // full lower-case mapping: two code points
      {u"\u00BD \u2167 \u0663", u"\u00BD-\u2177-\u0663"},  // numbers of every kind
      {u"a\u00A0b\tc", u"abc"},                   // only the space and "-" become "-"
      {u"e\u0301t\u00E9", u"e\u0301t\u00E9"},     // a letter keeps its combining mark
      {u"\U0001F600 x", u"-x"},
      // Former bug: a prepended letter takes the next character with it, a double quote included.
      {u"Intro\u0D4E\"", u"intro\u0D4E\""}};
  for (const auto& c : cases) EXPECT_EQ(slug(c.text), c.anchor) << u8(c.text);
}

// ASCII text skips character segmentation; a non-ASCII tail sends the same text the general way.
TEST(Slug, AsciiPathAgreesWithTheGeneralOne) {
  std::u16string all;
  for (char16_t c = 1; c < 0x80; ++c) all += c;
  // The added letter forces the general path and survives as itself, so cutting it off again must
  // leave the result of the ASCII path.
  for (const std::u16string& text : {all, std::u16string(u"Mixed CASE 42 - a_b\r\n(c)")})
    EXPECT_EQ(slug(text + u"\u00E9"), slug(text) + u"\u00E9") << u8(text);
}

// Markup characters are dropped by hand; the pattern that defines what goes is the reference.
TEST(Slug, DropsWhatTheMarkupPatternMatches) {
  // The nine characters of the pattern are mixed with letters and with near misses, such as the
  // full-width "!" and "_", and with a letter that takes two UTF-16 units.
  const std::u16string_view pieces[] = {u"`", u"*", u"_", u"~", u"[", u"]", u"(", u")", u"!", u"a", u"B", u" ",
                                        u"-", u"\u00E9", u"\U0001D400", u"\\", u"#", u"\uFF01", u"\uFF3F"};
  // The fixed seed repeats the same texts from run to run, so a failure can be reproduced.
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    std::u16string text;
    for (int k = std::uniform_int_distribution<int>(0, 12)(random); k > 0; --k)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    const std::u16string cleaned = replace(text, u"[`*_~\\[\\]()!]", [](const auto&) { return std::u16string(); });
    // If slug already drops everything the pattern matches, removing it beforehand cannot change
    // the anchor.
    EXPECT_EQ(slug(text), slug(cleaned)) << u8(text);
  }
}

// The anchor can contain a double quote, because U+0D4E takes the next character with it.
// Unescaped, that quote would end the id attribute early.
TEST(AppendHeading, AnchorIsEscaped) {
  std::u16string out;
  appendHeading(out, 2, u"Intro\u0D4E\" x", u" data-l=\"1\"", false);
  EXPECT_EQ(u8(out), u8(u"<h2 id=\"intro\u0D4E&quot;-x\" data-l=\"1\">Intro\u0D4E&quot; x</h2>\n"));
}

// The attributes go in before the first space or ">", and only when the text starts with "<". They
// bring their own leading space, so none is added.
TEST(AddAttributes, InsertedAfterTheFirstTagName) {
  const struct { const char16_t* html; const char16_t* expected; } cases[] = {
      {u"<div class=\"palette\">\n", u"<div data-l=\"4\" class=\"palette\">\n"},
      {u"<hr>\n", u"<hr data-l=\"4\">\n"},
      {u"<p>a b</p>", u"<p data-l=\"4\">a b</p>"},
      {u"<", u"<"},                     // no space or ">" follows: unchanged
      {u"<abc", u"<abc"},
      {u"", u""},
      {u"text <b>", u"text <b>"},       // no tag at the start
      {u" <b>", u" <b>"},
      {u"<>", u"< data-l=\"4\">"}};
  for (const auto& c : cases) EXPECT_EQ(u8(addAttributes(u" data-l=\"4\"", c.html)), u8(c.expected)) << u8(c.html);
  EXPECT_EQ(addAttributes(u"", u"<p>x</p>"), u"<p>x</p>");
}

// "<p>a</p>\n" is 9 units long, so position 9 is where the second block begins. A position at or
// beyond the end changes nothing.
TEST(MarkLine, MarksOnlyTheBlockFromThePosition) {
  const struct { const char16_t* output; std::size_t position; const char16_t* expected; } cases[] = {
      {u"<p>a</p>\n<hr>\n", 9, u"<p>a</p>\n<hr data-line=\"7\">\n"},
      {u"<p>a</p>\n<div class=\"x\">", 9, u"<p>a</p>\n<div data-line=\"7\" class=\"x\">"},
      {u"<p>a</p>\n", 9, u"<p>a</p>\n"},        // at the end: nothing to mark
      {u"<p>a</p>\n", 40, u"<p>a</p>\n"},
      {u"<p>a</p>\ntext\n", 9, u"<p>a</p>\ntext\n"},  // tight text without a tag
      {u"<p>a</p>\n<b", 9, u"<p>a</p>\n<b"}};
  for (const auto& c : cases) {
    // markLine changes the string in place, so each case works on a copy.
    std::u16string output = c.output;
    markLine(output, c.position, 7);
    EXPECT_EQ(u8(output), u8(c.expected)) << u8(c.output) << " @" << c.position;
  }
}

// The second value is the title to show and the third the title as written, which stays empty when
// the kind's own name stands in. One "-" or "+" after the bracket is taken as a sign, so "--x"
// leaves "-x".
TEST(CalloutHeader, KindsTitlesAndNonCallouts) {
  const struct { const char16_t* line; std::optional<CalloutHeader> expected; } cases[] = {
      {u"[!NOTE]", CalloutHeader{u"note", u"Note", u""}},
      {u"[!tip]", CalloutHeader{u"tip", u"Tip", u""}},
      {u"[!Important]", CalloutHeader{u"important", u"Important", u""}},
      {u"[!WARNING]", CalloutHeader{u"warning", u"Warning", u""}},
      {u"[!caution]", CalloutHeader{u"caution", u"Caution", u""}},
      {u"[!decision]", CalloutHeader{u"decision", u"Decision", u""}},
      {u"[!question]", CalloutHeader{u"question", u"Question", u""}},
      {u"[!note]- Try *this*  ", CalloutHeader{u"note", u"Try *this*", u"Try *this*"}},
      {u"[!note]+\tTitle", CalloutHeader{u"note", u"Title", u"Title"}},
      {u"[!note]x", CalloutHeader{u"note", u"x", u"x"}},
      {u"[!note]--x", CalloutHeader{u"note", u"-x", u"-x"}},
      {u"[!note] \u00A0", CalloutHeader{u"note", u"Note", u""}},
      {u"[!note]-  \u00A0\r\n\u2028 x  y ", CalloutHeader{u"note", u"x  y", u"x  y"}},  // \s takes breaks too
      {u"[!note] a\rb", std::nullopt},  // but "." does not
      {u"[!note] a\r", CalloutHeader{u"note", u"a", u"a"}},
      {u" [!note]", std::nullopt},
      {u"[!danger]", std::nullopt},
      {u"[!note", std::nullopt},
      {u"[note]", std::nullopt},
      {u"[!notes]", std::nullopt},
      {u"", std::nullopt},
      // Case-insensitive matching folds these to "s" and "st"; the kind is still one of the seven.
      {u"[!que\u017Ftion]", CalloutHeader{u"question", u"Question", u""}},
      {u"[!que\uFB06ion] Why", CalloutHeader{u"question", u"Why", u"Why"}},
      {u"[!deci\u017Fion]", CalloutHeader{u"decision", u"Decision", u""}}};
  for (const auto& c : cases) EXPECT_EQ(calloutHeader(c.line), c.expected) << u8(c.line);
}

TEST(RenderBlocks, TightParagraphsHaveNoElementOfTheirOwn) {
  EXPECT_EQ(render({u"a", u"b", u"", u"# h", u"c"}, true), "a\nb\n<h1 id=\"h\">h</h1>\nc\n");
  const std::vector<int> map = {4, 5};
  // Without a paragraph to carry them, the source attributes need a span. It names the first line,
  // 4, and holds both lines of text with the indent of the second removed.
  EXPECT_EQ(render({u"a", u" b"}, true, false, std::span<const int>(map)),
            "<span class=\"md-text\" data-l=\"4\" data-src=\"a\nb\">a\nb</span>\n");
  // Line numbers go to the first tag of the block: in a tight block maybe none, maybe an inline one.
  EXPECT_EQ(render({u"a", u"", u"***", u"*b* c"}, true, true),
            "a\n<hr data-line=\"2\">\n<em data-line=\"3\">b</em> c\n");
}

TEST(RenderBlocks, NestedBlocksNameTheLinesOfTheirCallersMap) {
  // Line k of the input is named map[k]. "> > x" has index 1, so its paragraph says 20 even two
  // levels down, where the markers have been stripped. Steps of ten keep these numbers from being
  // mistaken for indices.
  const std::vector<int> map = {10, 20, 30, 40};
  EXPECT_EQ(render({u"> [!note] T", u"> > x", u"> y", u"# h"}, false, false, std::span<const int>(map)),
            "<div class=\"callout callout-note\">\n<p class=\"callout-title\" data-l=\"10\" data-src=\"T\">T</p>\n"
            "<blockquote>\n<p data-l=\"20\" data-src=\"x\">x</p>\n</blockquote>\n"
            "<p data-l=\"30\" data-src=\"y\">y</p>\n</div>\n<h1 id=\"h\" data-l=\"40\" data-src=\"h\">h</h1>\n");
}

TEST(RenderBlocks, DesignFencesHandTheirBodyOverAndGetTheirLine) {
  const struct {
    const char16_t* info;
    // The design functions share one signature, so the table can name the one each info word must
    // lead to.
    std::u16string (*block)(std::span<const std::u16string_view>, DesignBlocks::InlineHtml);
  } cases[] = {
      {u"colors", DesignBlocks::palette}, {u"colours", DesignBlocks::palette}, {u"palette", DesignBlocks::palette},
      {u"scale", DesignBlocks::scale},    {u"shades", DesignBlocks::scale},    {u"tints", DesignBlocks::scale},
      {u"contrast", DesignBlocks::contrast}};
  const std::vector<std::u16string> body = {u"  primary #0366d6", u"", u"text #222 on #fff"};
  for (const auto& c : cases) {
    // The fence is indented and stands third, after a paragraph and a blank line.
    std::vector<std::u16string> lines = {u"x", u"", std::u16string(u"  ``` ") + c.info};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back(u"```");
    // The expected HTML comes from calling the design function on the same lines, so this tests
    // the hand-over and not the block's own markup.
    const std::u16string html = c.block(views(body), [](std::u16string_view text) { return renderInline(text, false); });
    EXPECT_EQ(render(lines), "<p>x</p>\n" + u8(html)) << u8(c.info);
    // One entry for each of the seven lines. The jump from 1 to 7 falls on the fence, so a data-l
    // of 7 can only have come from the map.
    const std::vector<int> map = {0, 1, 7, 8, 9, 10, 11};
    EXPECT_EQ(render(lines, false, false, std::span<const int>(map)),
              "<p data-l=\"0\" data-src=\"x\">x</p>\n" + u8(addAttributes(u" data-l=\"7\"", html)))
        << u8(c.info);
  }
}

TEST(RenderBlocks, PastTheDepthBoundLinesAreOneEscapedParagraph) {
  std::u16string out;
  // Past the bound the lines are trimmed, blank ones dropped and the rest escaped and joined, so
  // "# a" makes no heading.
  appendBlocks(out, views({u"  # a <b>", u"", u"> c  ", u"   "}), {.tight = false, .lineNumbers = false, .map = std::nullopt, .depth = kMaxDepth + 1});
  EXPECT_EQ(u8(out), "<p># a &lt;b&gt;\n&gt; c</p>\n");
  out.clear();
  // When only blank lines are left, not even an empty paragraph is written.
  appendBlocks(out, views({u"", u" "}), {.tight = false, .lineNumbers = false, .map = std::nullopt, .depth = kMaxDepth + 1});
  EXPECT_EQ(out, u"");
}

TEST(RenderBlocks, QuotesNestUpToTheDepthBound) {
  const auto nested = [](std::size_t levels, std::u16string_view innermost) {
    return repeated(u"<blockquote>\n", levels) + std::u16string(innermost) + repeated(u"</blockquote>\n", levels);
  };
  // Inside kMaxDepth quotes content is still parsed; one more marker and it stays text.
  EXPECT_EQ(renderBlocks(views({repeated(u"> ", kMaxDepth) + u"# x"}), false, false, std::nullopt),
            nested(kMaxDepth, u"<h1 id=\"x\">x</h1>\n"));
  // The last quote still opens, but its content lies past the bound, so "# x" becomes a paragraph.
  EXPECT_EQ(renderBlocks(views({repeated(u"> ", kMaxDepth + 1) + u"# x"}), false, false, std::nullopt),
            nested(kMaxDepth + 1, u"<p># x</p>\n"));
  // No further quote opens here, so the extra marker is shown as an escaped ">".
  EXPECT_EQ(renderBlocks(views({repeated(u"> ", kMaxDepth + 2) + u"# x"}), false, false, std::nullopt),
            nested(kMaxDepth + 1, u"<p>&gt; # x</p>\n"));
  // Levels opened together on views still meet callouts, blank lines and lines at other levels.
  const std::u16string deep = repeated(u"> ", 40);
  // The last line has only the 40 outer markers, so it ends the callout and becomes a paragraph
  // beside it.
  EXPECT_EQ(renderBlocks(views({deep + u"> [!tip]", deep + u"> body", deep + u">", deep + u"> > z", deep + u"w"}),
                         false, false, std::nullopt),
            nested(40, u"<div class=\"callout callout-tip\">\n<p class=\"callout-title\">Tip</p>\n<p>body</p>\n"
                       u"<blockquote>\n<p>z</p>\n</blockquote>\n</div>\n<p>w</p>\n"));
}

TEST(PathologicalBlocks, HundredThousandNestedQuotes) {
  constexpr std::size_t markers = 100000;
  const std::u16string html =
      renderBlocks(views({repeated(u"> ", markers) + u"x"}), false, false, std::nullopt);
  // One quote opens past the bound, as in the test above; the remaining markers come out as text,
  // so the number of elements does not grow with the input.
  const std::size_t opened = kMaxDepth + 1;
  EXPECT_EQ(html, repeated(u"<blockquote>\n", opened) + u"<p>" + repeated(u"&gt; ", markers - opened) + u"x</p>\n" +
                      repeated(u"</blockquote>\n", opened));
}

TEST(PathologicalBlocks, ManyDeepLinesAndALineLeftAtEveryLevel) {
  std::vector<std::u16string> lines(200, repeated(u"> ", 500) + u"x");
  // Each level's last line falls out of the next quote, so no level is a bare chain of quotes.
  for (std::size_t level = 120; level > 0; --level) lines.push_back(repeated(u"> ", level) + u"y");
  const std::u16string html = renderBlocks(views(lines), false, false, std::nullopt);
  // The text searched for is 23 units long (9 for the paragraph, 14 for the closing tag), so its
  // last match must end the output.
  EXPECT_EQ(html.rfind(u"<p>y</p>\n</blockquote>\n"), html.size() - 23);
}

TEST(PathologicalBlocks, MegabyteLines) {
  constexpr std::size_t size = 1 << 20;
  // Each line is long in a way that tempts a scanner to go back over it: runs of one mark, wide
  // gaps, or marks that almost close.
  const struct { std::u16string line; const char16_t* start; } cases[] = {
      {std::u16string(size, u'x'), u"<p>xxx"},
      {u"# a" + std::u16string(size / 2, u' ') + u"#" + std::u16string(size / 2, u' ') + u"#x", u"<h1 id=\"a-"},
      {u"# a" + repeated(u" \u00E9", size / 2) + u" #", u"<h1 id=\"a-\u00E9-"},
      {repeated(u"> ", size / 2), u"<blockquote>\n<blockquote>\n"},
      {u"> [!note]" + std::u16string(size, u' ') + u"x", u"<div class=\"callout callout-note\">"},
      {std::u16string(size, u'$'), u"<div class=\"math-display\">$$$"},
      {std::u16string(size, u'`'), u"<pre><code class=\"language-```"},
      {repeated(u"- ", size / 2), u"<hr>"},
      {std::u16string(size, u'='), u"<h1 id=\"\">==="},
      {std::u16string(size, u'|'), u"<p>|||"}};
  for (const auto& c : cases) {
    // The line is given twice, so it can act on itself: the second row of "=" underlines the first
    // and makes it a heading, whose anchor is empty because "=" is dropped.
    const std::u16string html = renderBlocks(views({c.line, c.line}), false, false, std::nullopt);
    // Only the start is compared, enough to show that the right kind of block was chosen and that
    // rendering finished.
    EXPECT_TRUE(html.starts_with(c.start)) << u8(c.start);
  }
}

TEST(LineBuffer, ViewsFollowTheTextAsItGrowsAndMoves) {
  // Short lines (kept inside the string object) and long ones, with no reservation: the text
  // moves to larger buffers many times while lines are added.
  std::vector<std::u16string> expected;
  // Lengths run from 0 to 147 units (49 times 3), with every seventh line empty, so lines of no
  // length also fall between long ones.
  for (std::size_t k = 0; k < 2000; ++k) expected.push_back(repeated(u"ab\u00E9", k % 7 == 0 ? 0 : k % 50));
  LineBuffer built(expected);
  // After the move only the new object is used, and its views must point into the text it now
  // owns.
  LineBuffer moved = std::move(built);
  ASSERT_EQ(moved.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(moved[k], expected[k]) << k;
  // Empty lines at both ends must be kept as lines of their own.
  const LineBuffer listed{u"", u"x", u""};
  EXPECT_EQ(std::vector<std::u16string_view>(listed.begin(), listed.end()),
            (std::vector<std::u16string_view>{u"", u"x", u""}));
}
