// The guard around cmark-gfm's table extension: within its bounds the same tree as the extension
// alone (compared through cmark-gfm's own HTML, source positions included), beyond them paragraph
// text, and linear on wide tables of every shape.
#include "gfm/wide_tables.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "gfm/render.h"
#include "test_support.h"

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t k = 0; k < count; ++k) text += piece;
  return text;
}

// cmark-gfm's HTML for `markdown` with the dialect's extensions, the table extension guarded or not.
std::string cmarkHtml(std::string_view markdown, bool guarded, int options) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (guarded && std::string_view(name) == "table") extension = gfm::guardedTableExtension(*extension);
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  cmark_node* root = cmark_parser_finish(parser.get());
  char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string result(html);
  free(html);
  cmark_node_free(root);
  return result;
}

void expectSameTree(std::string_view markdown, int options = CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES) {
  EXPECT_EQ(cmarkHtml(markdown, true, options), cmarkHtml(markdown, false, options)) << "--- input ---\n" << markdown;
}

TEST(GuardedTables, SameTreeAsTheExtension) {
  const std::string wide = repeat("|x", gfm::kMaxTableColumns);  // a row at the bound, and one over it
  const std::string cases[] = {
      "| a | b |\n| --- | :-: |\n| c | d |\n",
      "a|b\n-|-\nc\nd|e|f\n",
      "| a |\n|---|\n| b \\| c | d |\n|\n| e |\n",
      "x \\| y\n| a | b |\n|:--|--:|\n`c|d` | *e\n",
      "para\ngraph\n| a | b |\n| - | - |\n",
      "  | a | b |\n  |---|---|\n   | c |\n",
      "para\n   | a | b |\n|---|---|---|\n",
      "> | a | b |\n> |---|---|\n> | c | d |\nlazy | row\n",
      "- | a |\n  |---|\n  | b |\n- c\n",
      "| a |\n|---|\n- item\n| b |\n",
      "| a |\n|---|\n\n| b |\n",
      "\t| a |\n\t|---|\n",
      "| a\t|\t b |\n|\t---\t|---|\n",
      "| a |\r\n|---|\r\n| b |\r\n",
      "| a |\r|---|\r| b |\r",
      "| a |\n|-\v|\n|\f b |\n",
      "a\n|-|\n|-|-|\n|-|\n|-|-|\n",
      "| a | b |\n| --- | --- |\n| - [ ] task |\n",
      "Title\n=====\n| a |\n|---|\n",
      "[ref]: /url\n| a |\n|---|\n| [ref] |\n",
      "| a |\n| --- |\n| b |\n---\n",
      "| a |\n|:-:|\n" + wide + "\n" + wide + "|x\n" + wide + "|x|\n",
      "| a | b |\n|---|---|\n" + wide + "\\|" + wide + "|\n" + wide + "|y|z\n",
      wide + "|\n" + repeat("|-", gfm::kMaxTableColumns) + "|\n" + wide + "|x|y|\n",
      "| a |\n|---|\n" + repeat("|", gfm::kMaxTableColumns + 2) + "\n" + repeat("| ", gfm::kMaxTableColumns + 1) + "\n",
  };
  for (const std::string& markdown : cases) expectSameTree(markdown);
}

// A small document of table pieces; every call with the same generator state gives the same one.
std::string pieces(std::mt19937& random) {
  const std::string_view pieces[] = {"|",  "|",   "|",   "a",     "-",  "---", ":-",  "-:", ":-:", " ",    "\t", "\\|",
                                     "\\", "b|c", "-|-", "|---|", "> ", "- ",  "1. ", "`",  "*",   "    ", "x"};
  std::string markdown;
  const int lines = 1 + static_cast<int>(random() % 7);
  for (int line = 0; line < lines; ++line) {
    const int count = static_cast<int>(random() % 9);
    for (int k = 0; k < count; ++k) markdown += pieces[random() % std::size(pieces)];
    markdown += random() % 8 == 0 ? "\r\n" : "\n";
  }
  return markdown;
}

TEST(GuardedTables, SameTreeOnTablePieces) {
  std::mt19937 random(35);
  for (int document = 0; document < 4000; ++document) expectSameTree(pieces(random));
}

// Lines of more cells than a table may have above a header are split off by the guard, as the
// extension splits them off: the same HTML, though the header's cells count their columns from
// the header line rather than from the paragraph's first. Near misses of a delimiter row leave the
// paragraph whole.
TEST(GuardedTables, WideLinesAboveTheHeader) {
  const std::string wide = repeat("a|", gfm::kMaxTableColumns + 1);
  const std::string tables[] = {
      wide + "\n| h |\n|---|\n| c |\n",
      "first `a\\|b` line\n" + wide + "\nthird\n h | i \n-|-\n",
      "> " + wide + "\n> `x\\|y`\n> | h |\n> |:-:|\n",
  };
  for (const std::string& markdown : tables) {
    expectSameTree(markdown, CMARK_OPT_FOOTNOTES);
    EXPECT_NE(cmarkHtml(markdown, true, 0).find("<table>"), std::string::npos) << markdown;
  }
  for (const std::string_view row :
       {"|-|x|", "|- -|-|", "|:|-|", "-|-x", "|--:-|-|", "| -:: |-|", "|\\-|-|", "|-| |", "|-|\v-\f|", ":-|-:"})
    expectSameTree(wide + "\n|a|b|\n" + std::string(row) + "\n", CMARK_OPT_FOOTNOTES);
  std::mt19937 random(36);
  for (int document = 0; document < 2000; ++document) expectSameTree(wide + "\n" + pieces(random), CMARK_OPT_FOOTNOTES);
}

// At the bound a table; past it, the header and delimiter rows (and the rows under them, which
// continue the paragraph) are its text, every character of them.
TEST(GuardedTables, WidestTableAndBeyond) {
  const auto table = [](std::size_t columns) {
    return repeat("| h ", columns) + "|\n" + repeat("|:-:", columns) + "|\n" + repeat("| c ", columns) + "|\n";
  };
  const std::string widest = gfm::renderBody(table(gfm::kMaxTableColumns));
  EXPECT_EQ(countOf(widest, "<th align=\"center\">h</th>"), gfm::kMaxTableColumns);
  EXPECT_EQ(countOf(widest, "<td align=\"center\">c</td>"), gfm::kMaxTableColumns);

  const std::string beyond = table(gfm::kMaxTableColumns + 1);
  std::string text = beyond.substr(0, beyond.size() - 1);
  EXPECT_EQ(gfm::renderBody(beyond), "<p>" + text + "</p>\n");
  // The lines' own constructs are read as in any paragraph.
  const std::string header = repeat("| *h* ", gfm::kMaxTableColumns + 1) + "|";
  EXPECT_EQ(gfm::renderBody(header + "\n" + repeat("|-", gfm::kMaxTableColumns + 1) + "\n"),
            "<p>" + repeat("| <em>h</em> ", gfm::kMaxTableColumns + 1) + "|\n" +
                repeat("|-", gfm::kMaxTableColumns + 1) + "</p>\n");
}

// Once the document's tables have padded their allowance of cells, a further row ends its table and
// begins a paragraph; the next table has no rows left.
TEST(PathologicalGuardedTables, PaddedCellsHaveAnAllowance) {
  const std::size_t columns = gfm::kMaxTableColumns;
  const std::size_t admitted = gfm::kMaxAutocompletedCells / (columns - 1) + 1;
  const std::string head = repeat("|h", columns) + "|\n" + repeat("|-", columns) + "|\n";
  const std::string html = gfm::renderBody(head + repeat("|x|\n", admitted + 2) + "\n" + head + "|y|\n");
  EXPECT_EQ(countOf(html, "<td>x</td>"), admitted);
  EXPECT_EQ(countOf(html, "<td></td>"), admitted * (columns - 1));
  EXPECT_NE(html.find("</table>\n<p>|x|\n|x|</p>\n<table tabindex=\"0\">"), std::string::npos);
  EXPECT_EQ(countOf(html, "<tbody>"), 1u);
  EXPECT_NE(html.find("</table>\n<p>|y|</p>\n"), std::string::npos);
}

// Wide tables of each shape at a size where anything quadratic shows; CTest's limit for
// Pathological* tests bounds the time.
TEST(PathologicalGuardedTables, WideShapesStayNearLinear) {
  const std::size_t wide = 200000;
  const std::string narrowHead = "| a | b |\n|---|---|\n";
  const std::string widest = repeat("|c", gfm::kMaxTableColumns) + "|\n";
  const struct {
    std::string markdown;
    std::size_t tables;
  } cases[] = {
      {repeat("|h", wide) + "|\n" + repeat("|-", wide) + "|\n" + repeat("|c", wide) + "|\n", 0},
      {repeat("|h", wide) + "|\n|-|\n", 0},
      {narrowHead + repeat(repeat("|c", wide / 20) + "|\n", 20), 1},
      {narrowHead + repeat("|", 70000) + "\n", 1},
      {"a|b|c\n" + repeat("|-|\n|-|-|\n", wide / 4), 0},
      {repeat("a|", wide) + "\n| h |\n|---|\n", 1},
      {repeat("|h", gfm::kMaxTableColumns) + "|\n" + repeat("|-", gfm::kMaxTableColumns) + "|\n" + repeat(widest, 200),
       1},
      {repeat(narrowHead + "|x|\n" + repeat("|", gfm::kMaxTableColumns * 2) + "\n\n", 500), 500},
  };
  for (const auto& c : cases)
    EXPECT_EQ(countOf(gfm::renderBody(c.markdown), "<table tabindex=\"0\">"), c.tables) << c.markdown.substr(0, 40);
}

}  // namespace
