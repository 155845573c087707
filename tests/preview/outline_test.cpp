// The outline of a page's headings: nested by level, linked by id, and only when asked for or, in
// the GitHub dialect, when a document has three headings or more; the body is the same either way.
#include "preview/outline.h"

#include <gtest/gtest.h>

#include <string>

#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

TEST(Outline, NestsHeadingsByLevel) {
  const struct {
    std::string body, lists;  // the outline's lists and links, its frame left out
  } cases[] = {
      {"<h1 id=\"a\">A</h1><h2 id=\"b\">B</h2><h3 id=\"c\">C</h3><h2 id=\"d\">D</h2><h1 id=\"e\">E</h1>",
       "<ol>\n<li><a href=\"#a\">A</a><ol>\n<li><a href=\"#b\">B</a><ol>\n<li><a href=\"#c\">C</a></li></ol></li>\n"
       "<li><a href=\"#d\">D</a></li></ol></li>\n<li><a href=\"#e\">E</a></li></ol>"},
      // A skipped level opens one list; a heading above the first stays at the top.
      {"<h2 id=\"a\">A</h2><h4 id=\"b\">B</h4><h3 id=\"c\">C</h3><h1 id=\"d\">D</h1>",
       "<ol>\n<li><a href=\"#a\">A</a><ol>\n<li><a href=\"#b\">B</a></li>\n<li><a href=\"#c\">C</a></li></ol></li>\n"
       "<li><a href=\"#d\">D</a></li></ol>"},
      // The text without its markup (the self-link's label is an attribute), escaped as it was;
      // headings without an id, and text that only looks like a heading, are left out.
      {"<h2 id=\"x\" dir=\"auto\"><a class=\"anchor\" href=\"#x\" aria-label=\"Permalink: X\"></a>Use <code>&lt;h1 "
       "id=\"y\"&gt;</code>\n &amp; more</h2><h3>no id</h3><p>&lt;h2 id=\"z\"&gt;</p>",
       "<ol>\n<li><a href=\"#x\">Use &lt;h1 id=\"y\"&gt; &amp; more</a></li></ol>"},
  };
  for (const auto& [body, lists] : cases) {
    const auto outline = outlineHtml(body, 1);
    ASSERT_TRUE(outline) << body;
    EXPECT_TRUE(outline->starts_with("<nav class=\"page-outline\" aria-label=\"Outline\"><details")) << *outline;
    const std::size_t from = outline->find("<ol>"), to = outline->rfind("</ol>") + 5;
    EXPECT_EQ(outline->substr(from, to - from), lists) << body;
  }
  EXPECT_EQ(outlineHtml("<p>none</p>", 1), std::nullopt);
  EXPECT_EQ(outlineHtml("<h1 id=\"a\">A</h1><h2 id=\"b\">B</h2>", 3), std::nullopt);
}

// Thousands of headings, jumping between the deepest and the shallowest level, make an outline
// as long as they are, never nested deeper than six lists.
TEST(Outline, ThousandsOfHeadingsStayLinear) {
  std::string body;
  for (int k = 0; k < 20000; ++k) body += k % 2 ? "<h6 id=\"b\">B</h6>" : "<h1 id=\"a\">A</h1>";
  const auto outline = outlineHtml(body, 1);
  ASSERT_TRUE(outline);
  EXPECT_EQ(countOf(*outline, "<li>"), 20000u);
  EXPECT_EQ(countOf(*outline, "<ol>"), countOf(*outline, "</ol>"));
  EXPECT_LT(outline->size(), 40u * 20000);
}

TEST(Outline, OnlyOnPagesThatAskForIt) {
  const std::string three = "# One\n\n## Two\n\n## Three\n";
  const auto has = [](const std::string& page) {
    return page.find("<nav class=\"page-outline\"") != std::string::npos;
  };
  EXPECT_TRUE(has(renderPage(three, "a.md", {.dialect = Dialect::github})));
  EXPECT_FALSE(has(renderPage("# One\n\n## Two\n", "a.md", {.dialect = Dialect::github})));
  EXPECT_TRUE(has(renderPage("# One\n", "a.md", {.dialect = Dialect::github, .outline = Outline::on})));
  EXPECT_FALSE(has(renderPage(three, "a.md", {.dialect = Dialect::github, .outline = Outline::off})));
  // Tolvu's own page only on request, and the same page as before without it.
  EXPECT_FALSE(has(renderPage(three, "a.md")));
  EXPECT_TRUE(has(renderPage(three, "a.md", {.outline = Outline::on})));
  const std::string plain = renderPage(three, "a.md");
  const std::string outlined = renderPage(three, "a.md", {.outline = Outline::on});
  const std::size_t body = plain.find("<article");
  EXPECT_EQ(outlined.substr(outlined.find("<article")), plain.substr(body));
  // The pieces a page is sent in make the same page.
  std::string sent;
  renderPage(three, "a", {.dialect = Dialect::github}, {}, [&sent](std::string_view piece) { sent += piece; });
  EXPECT_EQ(sent, renderPage(three, "a.md", {.dialect = Dialect::github}));
}

}  // namespace
