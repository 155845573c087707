// The navigation's rules: order, titles, the folder's README, carried queries, and the HTML around
// a page, without a server or a site.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "preview/page.h"
#include "preview/pipeline.h"
#include "tree/nav.h"

using namespace tolvu;

namespace {

// Reduces entries to their names, so that a whole order can be compared in one assertion.
std::vector<std::string> names(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const IndexEntry& entry : entries) out.push_back(entry.name);
  return out;
}

// Every href in a piece of HTML, in order.
std::vector<std::string> hrefs(const std::string& html) {
  // Static, so the pattern is compiled once. The group runs up to the next double quote and
  // nothing is unescaped, which is why expected addresses below contain &amp; where the HTML does.
  static const std::regex pattern(R"re(href="([^"]*)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// The sample folder docs/api, two levels below the site's root, used by several tests. It mixes a
// folder, pages with and without a title, and a file that is not a page, and its entries are
// already sorted when it is returned.
FolderView docsView(IndexLinks links = IndexLinks::served, std::string query = {}) {
  FolderView view;
  view.siteTitle = "proj";
  view.path = {"docs", "api"};
  // Listed out of order, so the order expected below has to come from sortEntries.
  view.entries = {{"chapter10.md", false, 10, "Ten"},
                  {"chapter2.md", false, 10, "Two <b>&"},
                  {"sub", true, 0, {}},
                  {"Chapter1.md", false, 10, {}},
                  {"LICENSE", false, 3, {}}};
  sortEntries(view.entries);
  view.query = std::move(query);
  view.links = links;
  return view;
}

}  // namespace

// Runs of digits compare by value: v1.9 comes before v1.10, and x007 before x8 because 7 is less
// than 8. Letters compare without regard to case first, so a precedes B; case breaks the tie
// between B and b.
TEST(NavOrder, NaturalFoldersFirstThenPagesThenOtherFiles) {
  const struct {
    std::string_view a, b;
  } before[] = {{"chapter2", "chapter10"},
                {"a", "B"},
                {"B", "b"},
                {"file9.md", "file10.md"},
                {"v1.9", "v1.10"},
                {"x007", "x8"},
                {"", "a"},
                {"a", "a0"},
                {"9a", "10"}};
  for (const auto& c : before) {
    EXPECT_TRUE(naturalLess(c.a, c.b)) << c.a << " < " << c.b;
    // The reverse must be false as well, and so must a name against itself: sorting needs a strict
    // order, and a comparison that holds both ways would break it.
    EXPECT_FALSE(naturalLess(c.b, c.a)) << c.b << " !< " << c.a;
  }
  EXPECT_FALSE(naturalLess("same", "same"));
  // Digits longer than any number type are still ordered by value.
  EXPECT_TRUE(naturalLess("p" + std::string(40, '9'), "p1" + std::string(40, '0')));
  // Kind outranks name: sub comes first although its letter sorts after those of the chapters.
  EXPECT_EQ(names(docsView().entries),
            (std::vector<std::string>{"sub", "Chapter1.md", "chapter2.md", "chapter10.md", "LICENSE"}));
}

TEST(NavReadme, IndexThenReadmeInItsSpellings) {
  // Names the file folderReadme picks from a list, or "-" for none. A trailing slash in the list
  // marks a folder.
  const auto chosen = [](std::vector<std::string> files) -> std::string {
    std::vector<IndexEntry> entries;
    for (const std::string& name : files) entries.push_back({name, name.ends_with("/"), 1, {}});
    // The result is a position in entries, not a name, so it holds only while entries keeps its
    // order.
    const auto found = folderReadme(entries);
    return found ? entries[*found].name : "-";
  };
  EXPECT_EQ(chosen({"a.md", "README.md", "index.md"}), "index.md");
  // The preferred spelling wins although it is listed second, so the choice does not depend on the
  // order of the entries.
  EXPECT_EQ(chosen({"readme.md", "README.md"}), "README.md");
  EXPECT_EQ(chosen({"readme.md", "a.md"}), "readme.md");
  EXPECT_EQ(chosen({"README.markdown"}), "README.markdown");
  EXPECT_EQ(chosen({"ReadMe.MD"}), "ReadMe.MD");
  // None of these qualifies: no Markdown extension, another extension, a folder, and a stem that
  // merely begins with readme.
  EXPECT_EQ(chosen({"README", "README.txt", "README.md/", "readme2.md"}), "-");
}

TEST(NavTitle, TheFirstHeadingAsPlainText) {
  // An empty title means that no heading was found. Front matter, code blocks and comments are
  // passed over, and a fence closes only with at least as many of its own marks: the three tildes
  // inside the four-tilde block leave it open, so "# still code" is no title.
  const struct {
    std::string_view source, title;
  } cases[] = {
      {"# Hello\n", "Hello"},
      {"intro\n\n## Second *level* `code` ##\n", "Second level code"},
      {"Setext title\n============\n", "Setext title"},
      {"Under dashes\n---\n", "Under dashes"},
      {"---\ntitle: meta\n---\n# After front matter\n", "After front matter"},
      {"```\n# not a heading\n```\n# Real\n", "Real"},
      {"~~~~\n~~~\n# still code\n~~~~\n# Out\n", "Out"},
      {"    # indented code\n# Yes\n", "Yes"},
      {"<!--introduced_in=v0.10.0-->\n# Path\n", "Path"},
      {"<h1 align=\"center\">Logo <img src=x> Name</h1>\n", "Logo Name"},
      {"# [Linked](http://x) and ![pic](p.png)\n", "Linked and pic"},
      {"# \\<escaped\\> \\#1\n", "<escaped> #1"},
      {"#NoSpace\n", ""},
      {"\xEF\xBB\xBF# With BOM\r\n", "With BOM"},
      {"---\n\ntext only\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(documentTitle(c.source), c.title) << c.source;
  // Within the first bytes only, and never more than a line's worth.
  EXPECT_EQ(documentTitle(std::string(kTitleBytes, '\n') + "# Late\n"), "");
  // The bound of 210 bytes leaves room for the ellipsis, which takes three bytes in UTF-8.
  const std::string longTitle = documentTitle("# " + std::string(500, 'x') + "\n");
  EXPECT_LE(longTitle.size(), 210u);
  EXPECT_TRUE(longTitle.ends_with("…"));
  // Cut between whole characters.
  std::string accents;
  // Each é takes two bytes and the x before them one, so a cut after an even number of bytes would
  // fall inside an é. The expected title keeps 1 + 99 * 2 = 199 bytes ahead of the ellipsis.
  for (int i = 0; i < 150; ++i) accents += "é";
  std::string cut;
  for (int i = 0; i < 99; ++i) cut += "é";
  EXPECT_EQ(documentTitle("# x" + accents + "\n"), "x" + cut + "…");
}

TEST(NavDialectNotice, ConstructsOnlyGithubsDialectReads) {
  // What counts is raw HTML, closed front matter, or a reference definition at the start of a
  // line. The same characters inside code, an autolink, a footnote, a comparison, or a definition
  // in mid-line do not count, nor does front matter that is left open.
  const struct {
    std::string_view source;
    bool github;
  } cases[] = {
      {"# Plain\n\nText with `<b>` in code and <https://example.org>.\n", false},
      {"a < b and c > d, 1<2\n", false},
      {"```html\n<div>in a fence</div>\n```\n", false},
      {"    <div>indented code</div>\n", false},
      {"[^1]: a footnote\n", false},
      {"[link](x.md) and [x]: not at the start\n", false},
      {"<!--introduced_in=v0.10.0-->\n# Path\n", true},
      {"Text <br> more\n", true},
      {"<details>\n<summary>More</summary>\n</details>\n", true},
      {"See [path.win32][].\n\n[path.win32]: path.md#win32\n", true},
      {"---\ntitle: x\n---\n# Doc\n", true},
      {"---\nnot closed\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readsBetterAsGithub(c.source), c.github) << c.source;
}

// The query goes in before the fragment, as in guide.md?dialect=github#part. No value comes back
// for an address that has its own query, is only a fragment, names another host or scheme, has a
// broken percent escape, or leads to something other than a page or folder.
TEST(NavCarriedQuery, OnlyToPagesAndFoldersOfThisServer) {
  const struct {
    std::string_view address;
    std::optional<std::string_view> carried;
  } cases[] = {
      {"guide.md", "guide.md?dialect=github"},
      {"guide.md#part", "guide.md?dialect=github#part"},
      {"../a%20b.markdown", "../a%20b.markdown?dialect=github"},
      {"/docs/guide.md", "/docs/guide.md?dialect=github"},
      {"sub/", "sub/?dialect=github"},
      {"..", "..?dialect=github"},
      {"./#x", "./?dialect=github#x"},
      {"guide.md?x=1", std::nullopt},
      {"pic.png", std::nullopt},
      {"#part", std::nullopt},
      {"https://example.org/a.md", std::nullopt},
      {"//example.org/a.md", std::nullopt},
      {"mailto:a.md", std::nullopt},
      {"a%zz.md", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = withCarriedQuery(c.address, "dialect=github");
    // Compared first, so that a missing value on one side is reported here and neither optional is
    // read while empty below.
    EXPECT_EQ(got.has_value(), c.carried.has_value()) << c.address;
    if (got && c.carried) {
      EXPECT_EQ(*got, *c.carried) << c.address;
    }
  }
  // With nothing to carry, even a page's address gives no value, rather than one ending in a bare
  // question mark.
  EXPECT_EQ(withCarriedQuery("guide.md", ""), std::nullopt);
}

TEST(NavListing, TitlesWithFileNamesEscapedInOrder) {
  // The query must reach the parent, the folder and the pages, with its ampersand escaped for the
  // attribute, while LICENSE, which is not a page, is linked without it.
  const std::string html = folderListing(docsView(IndexLinks::served, "width=wide&dialect=github"));
  // Position 0: the listing begins with its heading, which is the last part of the path, not the
  // site's title.
  EXPECT_EQ(html.find("<h1>api</h1>"), 0u) << html;
  EXPECT_EQ(hrefs(html), (std::vector<std::string>{
                             "../?width=wide&amp;dialect=github", "sub/?width=wide&amp;dialect=github",
                             "Chapter1.md?width=wide&amp;dialect=github", "chapter2.md?width=wide&amp;dialect=github",
                             "chapter10.md?width=wide&amp;dialect=github", "LICENSE"}));
  // A document's title is its text: shown, never read as HTML.
  EXPECT_NE(html.find(">Two &lt;b&gt;&amp;</a></td><td class=\"tolvu-file\">chapter2.md</td>"), std::string::npos)
      << html;
  // Without a title the file name becomes the link's text, and the file cell stays empty so that
  // the name is not shown twice.
  EXPECT_NE(html.find(">Chapter1.md</a></td><td class=\"tolvu-file\"></td>"), std::string::npos) << html;
  // On disk: the pages written, and folders by their index.html.
  EXPECT_EQ(hrefs(folderListing(docsView(IndexLinks::written))),
            (std::vector<std::string>{"../index.html", "sub/index.html", "Chapter1.html", "chapter2.html",
                                      "chapter10.html", "LICENSE"}));
  // An empty path stands for the root: the heading falls back to the site's title, and no entries
  // means a sentence in place of the table.
  FolderView root;
  // U+202E reverses the direction of the text after it, so it has to appear as a visible code
  // instead of taking effect.
  root.siteTitle = "evil\u202Egnp";
  EXPECT_NE(folderListing(root).find("<h1>evil&lt;U+202E&gt;gnp</h1>\n<p>No Markdown files or folders here."),
            std::string::npos);
}

TEST(NavFrame, BreadcrumbsSideListAndPreviousNext) {
  NavPage page{"chapter2.md", "Two <b>&", "chapter2.md?dialect=github", Dialect::tolvu, true};
  const NavFrame frame = navigationFrame(docsView(IndexLinks::served, "width=wide"), page);
  // From the root, each part a link, the page itself marked.
  const std::string crumbs = frame.top.substr(0, frame.top.find("</nav>"));
  // The page lies two folders deep, so the root is ../../, docs is ../ and api itself is ./, each
  // carrying the query.
  EXPECT_EQ(hrefs(crumbs), (std::vector<std::string>{"../../?width=wide", "../?width=wide", "./?width=wide",
                                                     "chapter2.md?width=wide"}));
  EXPECT_NE(crumbs.find(">proj</a>"), std::string::npos);
  EXPECT_NE(crumbs.find("aria-current=\"page\">Two &lt;b&gt;&amp;</a>"), std::string::npos) << crumbs;
  EXPECT_NE(frame.top.find("<strong>Tolvu's own</strong> · <a href=\"chapter2.md?dialect=github\">GitHub's</a>"),
            std::string::npos);
  EXPECT_NE(frame.top.find("class=\"tolvu-notice\""), std::string::npos);
  // The side list holds the folders and pages, not other files; folded above the text too.
  const auto side = frame.top.substr(frame.top.find("<nav class=\"tolvu-side\""));
  // The slice runs from the side list to the end of frame.top, so links placed after the list
  // would be counted here too.
  EXPECT_EQ(hrefs(side), (std::vector<std::string>{"./?width=wide", "sub/?width=wide", "Chapter1.md?width=wide",
                                                   "chapter2.md?width=wide", "chapter10.md?width=wide"}));
  EXPECT_NE(frame.top.find("<details class=\"tolvu-fold\">"), std::string::npos);
  // The neighbours follow the sorted order: chapter2 stands between Chapter1 and chapter10, not
  // next to LICENSE.
  EXPECT_EQ(hrefs(frame.bottom), (std::vector<std::string>{"Chapter1.md?width=wide", "chapter10.md?width=wide"}));
  EXPECT_NE(frame.bottom.find("rel=\"prev\""), std::string::npos);
  // Left out of print; no script.
  EXPECT_NE(frame.style.find("@media print"), std::string::npos);
  EXPECT_EQ((frame.top + frame.bottom + frame.style).find("<script"), std::string::npos);

  // The first page has no previous; a site's page has no switch and no notice; a folder's page none of
  // previous and next.
  page.name = "Chapter1.md";
  // The page's last field stays true from above, so the notice must disappear although it is still
  // set.
  page.otherDialect.clear();
  const NavFrame first = navigationFrame(docsView(IndexLinks::written), page);
  // The folder sub sorts before Chapter1.md but does not count as its previous page.
  EXPECT_EQ(hrefs(first.bottom), std::vector<std::string>{"chapter2.html"});
  EXPECT_EQ(first.top.find("Dialect:"), std::string::npos);
  EXPECT_EQ(first.top.find("tolvu-notice"), std::string::npos);
  EXPECT_EQ(hrefs(first.top.substr(0, first.top.find("</nav>"))),
            (std::vector<std::string>{"../../index.html", "../index.html", "index.html", "Chapter1.html"}));
  // A NavPage without a name stands for the folder's own page, which has no place in the sequence
  // of pages.
  EXPECT_EQ(navigationFrame(docsView(), NavPage{}).bottom, "");
}

TEST(NavFrame, ALargeFolderShowsAWindowAroundThePage) {
  FolderView view;
  view.siteTitle = "big";
  // Generated in natural order already, so the number in each name is also its position after
  // sorting.
  for (int k = 0; k < 5000; ++k) view.entries.push_back({"p" + std::to_string(k) + ".md", false, 1, {}});
  sortEntries(view.entries);
  const NavFrame frame = navigationFrame(view, NavPage{"p2500.md", {}, {}, Dialect::tolvu, false});
  // Links to all 5000 pages would take far more than this, so the bound fails if the list is not
  // cut.
  EXPECT_LT(frame.top.size(), 20000u);
  EXPECT_NE(frame.top.find("aria-current=\"page\">p2500.md</a>"), std::string::npos);
  // Of the 2500 pages before p2500 and the 2499 after it, 50 on each side are listed: 2500 - 50 =
  // 2450 and 2499 - 50 = 2449 are left as counts.
  EXPECT_NE(frame.top.find("… 2450 more"), std::string::npos);
  EXPECT_NE(frame.top.find("… 2449 more"), std::string::npos);
  EXPECT_EQ(hrefs(frame.bottom), (std::vector<std::string>{"p2499.md", "p2501.md"}));
  // A deep folder: the root and the last folders, so that the crumbs grow no faster than the way up.
  for (int k = 0; k < 40; ++k) view.path.push_back("d" + std::to_string(k));
  const NavFrame deep = navigationFrame(view, NavPage{"p1.md", {}, {}, Dialect::tolvu, false});
  const std::string crumbs = deep.top.substr(0, deep.top.find("</nav>"));
  EXPECT_EQ(hrefs(crumbs).size(), 8u) << crumbs;  // the root, six folders, the page
  // One mark stands for the 40 - 6 = 34 folders left out.
  EXPECT_NE(crumbs.find("<li>…</li>"), std::string::npos);
  // Leaving out crumbs must not shorten the way up: the root is still 40 levels above the page.
  EXPECT_EQ(hrefs(crumbs).front(), [] {
    std::string up;
    for (int k = 0; k < 40; ++k) up += "../";
    return up;
  }());
}

TEST(NavFrame, PutAroundTheArticleOfTheProgramsPage) {
  std::string head;
  std::string page;
  // The page arrives in pieces. Only the first finds head empty, so head.size() ends up as the
  // offset in page where that first piece ends, which framedPage takes as its second argument.
  renderPage("# A\n", "a.md", {}, PreviewStyle{}, [&](std::string_view piece) {
    page += piece;
    if (head.empty()) head = page;
  });
  // In order: the style, what goes before the article, and what goes after it.
  const NavFrame frame{"X{}", "<p>TOP</p>", "<p>BOTTOM</p>"};
  const std::string framed = framedPage(page, head.size(), frame);
  EXPECT_NE(framed.find("<style id=\"tolvu-navigation\">X{}</style>\n</head>"), std::string::npos);
  EXPECT_NE(framed.find("<body><p>TOP</p><article id=\"content\">"), std::string::npos);
  EXPECT_TRUE(framed.ends_with("</article><p>BOTTOM</p></body>\n</html>"));
  // Without the page's own shape, the page as it is.
  EXPECT_EQ(framedPage("<p>x</p>", 3, frame), "<p>x</p>");
  // An offset beyond the end of the page must be noticed, not used to cut the string.
  EXPECT_EQ(framedPage(page, page.size() + 1, frame), page);
}
