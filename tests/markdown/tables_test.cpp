/*
 * Checks the path of a pipe table from Markdown lines to HTML: a separator line is recognised,
 * rows are split into cells, and renderTable takes the lines with a start index and returns the
 * HTML with the index of the first line it did not use. Small tables are compared as whole strings
 * or by where they end; large ones are checked by counting cells, which shows the limit on padding
 * short rows. The last test sets the separator check against its regular expression on random
 * lines. The tests share no state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "markdown/renderer.h"
#include "test_support.h"
#include "text/strings.h"

using namespace tolvu;

using namespace MarkdownRenderer;

// A cell needs an unbroken run of dashes with at most one colon at each end, so "- -" and "-:-"
// fail. Outer pipes are optional, but an empty cell between two pipes fails, as in "|-||". A
// trailing "\r" counts as white space: "---\r" passes and "---\rx" does not.
TEST(IsTableSeparator, DashRunsBetweenPipes) {
  const struct {
    std::u16string_view line;
    bool separator;
  } cases[] = {
      {u"---", true},           {u"-", true},           {u"|---|---|", true},     {u":--|--:", true},
      {u"| :-: | - |", true},   {u"  |--|  ", true},    {u"-|-", true},           {u"--|", true},
      {u"|\t:--\t|", true},     {u"|-|\u00A0-|", true}, {u"\u3000---\u3000", true},
      {u"", false},             {u"|", false},          {u"|:|", false},          {u"| : | : |", false},
      {u"| a |", false},        {u"-- x", false},       {u"-- --", false},        {u"- -", false},
      {u"-:-", false},          {u"::--", false},       {u"a|---", false},        {u"|-||", false},
      {u"|---|\\|", false},     {u"—", false},          {u"---\r", true},         {u"---\rx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTableSeparator(c.line), c.separator) << u8(c.line);
}

// The line loses at most one outer pipe at each end and is split at the unescaped pipes that
// remain. So "|||" leaves "|", which makes two empty cells, while "||" leaves nothing and makes
// one. An empty line also gives one empty cell, not an empty list.
TEST(SplitRow, CellsBetweenPipes) {
  const struct {
    std::u16string_view line;
    std::vector<std::u16string> cells;
  } cases[] = {
      {u"| a | b |", {u"a", u"b"}},
      {u"a | b", {u"a", u"b"}},
      {u"  a  ", {u"a"}},
      {u"", {u""}},
      {u"|", {u""}},
      {u"||", {u""}},
      {u"|||", {u"", u""}},
      {u"| a || b |", {u"a", u"", u"b"}},
      {u"a \\| b | c", {u"a | b", u"c"}},  // an escaped pipe stays in its cell, bare
      {u"| x \\|", {u"x |"}},              // and is no outer pipe
      {u"\\|", {u"|"}},
      {u"|\u00A0a\t|\u3000b |", {u"a", u"b"}},
      {u"| a |\u0301", {u"a", u"\u0301"}},  // a pipe with an accent is no closing pipe
  };
  for (const auto& c : cases) EXPECT_EQ(splitRow(c.line), c.cells) << u8(c.line);
}

TEST(RenderTable, AlignmentHeaderAndBody) {
  const auto lines = linesOf("| a | b |\n|:--|--:|\n| 1 | 2 |");
  EXPECT_EQ(renderTable(lines, 0, std::nullopt),
            (BlockHtml{u"<table>\n<thead><tr><th style=\"text-align:left\">a</th><th style=\"text-align:right\">b</th>"
                       u"</tr></thead>\n<tbody>\n<tr><td style=\"text-align:left\">1</td>"
                       u"<td style=\"text-align:right\">2</td></tr>\n</tbody>\n</table>\n",
                       3}));
  // The header sets the width, not the separator: with two separator cells under three columns,
  // "z" is kept and has no style, just like "y" over a plain dash.
  const auto centred = linesOf("x|y|z\n:-:|-\n");
  EXPECT_EQ(u8(renderTable(centred, 0, std::nullopt).html),
            "<table>\n<thead><tr><th style=\"text-align:center\">x</th><th>y</th><th>z</th></tr></thead>\n"
            "<tbody>\n</tbody>\n</table>\n");
}

TEST(RenderTable, RowsArePaddedOrCutToTheHeader) {
  // Below the separator, dashes are ordinary text, so "---|---" becomes a row instead of a second
  // separator.
  const auto lines = linesOf("a | b\n---\n1 |\n1 | 2 | 3\n|\n---|---\nx \\| y | z\nafter");
  const BlockHtml result = renderTable(lines, 0, std::nullopt);
  EXPECT_EQ(u8(result.html),
            "<table>\n<thead><tr><th>a</th><th>b</th></tr></thead>\n<tbody>\n"
            "<tr><td>1</td><td></td></tr>\n"
            "<tr><td>1</td><td>2</td></tr>\n"
            "<tr><td></td><td></td></tr>\n"
            "<tr><td>---</td><td>---</td></tr>\n"
            "<tr><td>x | y</td><td>z</td></tr>\n"
            "</tbody>\n</table>\n");
  EXPECT_EQ(result.next, 7u);
}

TEST(RenderTable, EndsAtTheFirstLineWithoutAPipe) {
  const struct {
    std::string_view markdown;
    std::size_t start, next;
  } cases[] = {
      {"a|b\n-|-", 0, 2},          {"a|b\n-|-\n", 0, 2},         {"a|b\n-|-\n\n|c|", 0, 2},
      {"a|b\n-|-\nno pipe", 0, 2}, {"p\na|b\n-|-\nc|d\ne|f", 1, 5}, {"a|b\n-|-\nc|d\n  \ne|f", 0, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(renderTable(linesOf(c.markdown), c.start, std::nullopt).next, c.next) << c.markdown;
}

TEST(RenderTable, SourceAttributesNameLineAndColumn) {
  const auto lines = linesOf("p\n| a | \"b\" |\n|:-:|---|\n| 1 |");
  // One number per line, in step with lines: the header at index 1 gets 8 and the row at index 3
  // gets 10, while the separator's 9 appears nowhere. The cell that pads the last row has no
  // source text and so carries no attributes.
  const std::vector<int> map{7, 8, 9, 10};
  EXPECT_EQ(u8(renderTable(lines, 1, std::span<const int>(map)).html),
            "<table>\n<thead><tr>"
            "<th style=\"text-align:center\" data-l=\"8\" data-src=\"a\" data-cell=\"0\">" + u8(renderInline(u"a", true)) + "</th>"
            "<th data-l=\"8\" data-src=\"&quot;b&quot;\" data-cell=\"1\">" + u8(renderInline(u"\"b\"", true)) + "</th>"
            "</tr></thead>\n<tbody>\n"
            "<tr><td style=\"text-align:center\" data-l=\"10\" data-src=\"1\" data-cell=\"0\">" + u8(renderInline(u"1", true)) + "</td>"
            "<td></td></tr>\n"
            "</tbody>\n</table>\n");
}

TEST(RenderTable, PaddingIsBoundedPerTable) {
  // 40,000 columns over one-cell rows: the first row is padded whole, the second until 65,536
  // padding cells are spent, the third keeps only its own cell.
  std::string markdown;
  for (int i = 0; i < 40000; ++i) markdown += "|h";
  markdown += "\n---\n|\n|\n|\n";
  const std::string html = u8(renderTable(linesOf(markdown), 0, std::nullopt).html);
  std::vector<std::size_t> cellsPerRow;
  // Header rows start with "<tr><th", so this search finds body rows only.
  for (std::size_t row = html.find("<tr><td"); row != std::string::npos; row = html.find("<tr><td", row + 1))
    cellsPerRow.push_back(countOf(std::string_view(html).substr(row, html.find("</tr>", row) - row), "<td"));
  // The first row spends 39,999 padding cells, which leaves 25,537 for the second; the 1 in the
  // sum is that row's own empty cell.
  EXPECT_EQ(cellsPerRow, (std::vector<std::size_t>{40000, 1 + 65536 - 39999, 1}));

  // Once spent, rows keep their own cells and are still cut to the header's width.
  std::string narrow = "a|b|c\n---\n";
  // Each of these rows has one cell of its own and takes two of padding, so 32,768 rows spend
  // exactly 65,536.
  for (int i = 0; i < 65536 / 2; ++i) narrow += "|\n";
  narrow += "1|2|3|4\n|";
  const std::string spent = u8(renderTable(linesOf(narrow), 0, std::nullopt).html);
  EXPECT_EQ(countOf(spent, "<td"), 65536u / 2 * 3 + 3 + 1);
  EXPECT_NE(spent.find("<tr><td>1</td><td>2</td><td>3</td></tr>\n<tr><td></td></tr>\n</tbody>"), std::string::npos);
}

TEST(PathologicalTables, FiveThousandColumns) {
  std::string header, separator, row;
  for (int i = 0; i < 5000; ++i) header += "| h ", separator += "|:--", row += "| c ";
  std::string markdown = header + "\n" + separator + "\n";
  for (int i = 0; i < 20; ++i) markdown += row + "\n";
  const std::string html = body(markdown);
  EXPECT_EQ(countOf(html, "<th style=\"text-align:left\">h</th>"), 5000u);
  // These 100,000 cells exceed the padding limit and still all appear, because cells written in
  // the source do not count against it.
  EXPECT_EQ(countOf(html, "<td style=\"text-align:left\">c</td>"), 20u * 5000);
}

TEST(PathologicalTables, WideHeaderOverPipeOnlyRows) {
  // Unbounded padding would write 2.5 billion cells here.
  std::string markdown;
  for (int i = 0; i < 50000; ++i) markdown += "|h";
  markdown += "\n|-|\n";
  for (int i = 0; i < 50000; ++i) markdown += "|\n";
  const std::string html = body(markdown);
  // Every row keeps its own cell; the padding goes to the first row (49,999) and the second
  // (15,537).
  EXPECT_EQ(countOf(html, "<td>"), 50000u + 65536);
  EXPECT_LT(html.size(), 4u * 1000 * 1000);
}

// The separator test is read by hand; the pattern is the reference, on lines made of its pieces.
TEST(IsTableSeparator, AgreesWithItsPattern) {
  const std::u16string_view pieces[] = {u"|", u"-", u"--", u":", u" ", u"\t", u"\r", u"\u000B", u"\u0085",
                                        u"\u00A0", u"\u2028", u"\u3000", u"a", u"\u00E9", u"\n"};
  std::mt19937 random(3);
  for (int i = 0; i < 4000; ++i) {
    std::u16string line;
    for (int k = std::uniform_int_distribution<int>(1, 10)(random); k > 0; --k)
      line += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    const std::u16string_view trimmed = text::trim(line);
    // A line without a dash is none (an empty line would leave the replacement empty too).
    const bool expected =
        trimmed.find(u'-') != std::u16string_view::npos &&
        MarkdownRenderer::replace(trimmed, MarkdownRenderer::kTableSeparatorPattern, [](const auto&) {
          // Each match is replaced by nothing, so an empty result means that the pattern covered
          // the whole trimmed line.
          return std::u16string();
        }).empty();
    // The line goes in untrimmed, so isTableSeparator has to allow for outer white space itself.
    EXPECT_EQ(MarkdownRenderer::isTableSeparator(line), expected) << u8(line);
  }
}

