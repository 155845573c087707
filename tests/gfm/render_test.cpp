// The GitHub dialect's own examples (tests/gfm/examples/*.md, in the format of the Markdown
// examples), and what it shares with the Tolvu dialect.
#include "gfm/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gfm/emoji.h"
#include "gfm/front_matter.h"
#include "gfm/maths.h"
#include "preview/pipeline.h"
#include "test_support.h"
#include "text/utf.h"

using namespace tolvu;

namespace {

struct GithubExample {
  std::string name;
  std::string input;
  std::string expected;
  gfm::RenderOptions options;
};

void PrintTo(const GithubExample& example, std::ostream* out) { *out << example.name; }

std::vector<GithubExample> loadExamples() {
  const std::string fence(32, '`');
  std::vector<GithubExample> examples;
  const auto folder = std::filesystem::path(TOLVU_TEST_DATA) / "gfm" / "examples";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    int number = 0;
    enum { prose, input, output } state = prose;
    GithubExample current;
    while (std::getline(in, line)) {
      ++number;
      if (state == prose) {
        if (line.rfind(fence + " example", 0) != 0) continue;
        current = GithubExample{};
        current.name = entry.path().stem().string() + "_" + std::to_string(number);
        current.options.sourceMap = line.find("source-map") != std::string::npos;
        current.options.lineNumbers = line.find("line-numbers") != std::string::npos;
        state = input;
      } else if (state == input) {
        if (line == ".") state = output;
        else current.input += line + "\n";
      } else if (line == fence) {
        examples.push_back(current);
        state = prose;
      } else {
        current.expected += line + "\n";
      }
    }
  }
  return examples;
}

class GithubExamples : public testing::TestWithParam<GithubExample> {};

TEST_P(GithubExamples, RenderAsExpected) {
  const GithubExample& example = GetParam();
  EXPECT_EQ(gfm::renderBody(example.input, example.options), example.expected) << "--- input ---\n" << example.input;
}

INSTANTIATE_TEST_SUITE_P(Examples, GithubExamples, testing::ValuesIn(loadExamples()),
                         [](const testing::TestParamInfo<GithubExample>& param) { return param.param.name; });

std::string tolvuBody(const std::string& text) { return u8(renderBody(documentLines(text), {})); }

// Design blocks and callouts come from the Tolvu dialect's own code: the same bytes in both.
TEST(GithubDialect, SharesTheTolvuDialectsBlocks) {
  const std::string blocks[] = {
      "```palette\n#ff0000 Red *accent*\nrgb(0 0 255) Blue\n```\n",
      "```contrast\n#333 on #fff\n#777 on white\n```\n",
      "```scale\n#3366ff Brand\n```\n",
      "```math\n\\frac{a}{b}\n```\n",
      "> [!CAUTION]\n> Mind `#0f0`.\n",
  };
  // A callout takes the direction of its text in GitHub's dialect.
  const auto withoutDirection = [](std::string html) {
    for (std::size_t at; (at = html.find(" dir=\"auto\"")) != std::string::npos;) html.erase(at, 11);
    return html;
  };
  for (const std::string& block : blocks)
    EXPECT_EQ(withoutDirection(gfm::renderBody(block)), tolvuBody(block)) << block;
  EXPECT_EQ(gfm::renderBody("```palette\n#ff0000 Red\n```\n", {.sourceMap = true}),
            u8(renderBody(documentLines("```palette\n#ff0000 Red\n```\n"), {.sourceMap = true})));
}

// Raw HTML sends the body through the sanitiser; the renderer's own fragments come through it
// whatever it keeps. A body whose only raw HTML is comments needs no sanitising.
TEST(GithubDialect, RawHtmlGoesThroughTheSanitiser) {
  const std::string withHtml = gfm::renderBody("<kbd>x</kbd> `#ff0000` $y$\n");
  EXPECT_NE(withHtml.find("<span class=\"color-dot\" style=\"background:rgba(255, 0, 0, 1)\"></span>#ff0000</code>"),
            std::string::npos)
      << withHtml;
  EXPECT_NE(withHtml.find("<span class=\"math-inline\">y</span>"), std::string::npos) << withHtml;
  EXPECT_EQ(gfm::renderBody("<!-- a -->\n\n# T<!-- b -->\n"),
            "<h1 id=\"t\" dir=\"auto\"><a class=\"anchor\" href=\"#t\" aria-label=\"Permalink: T\"></a>T</h1>\n");
  // A comment followed by more on its line is no comment alone: the rest is kept as the allowlist
  // says, and the comment goes.
  EXPECT_EQ(gfm::renderBody("<!-- a --> <b>\n"), " <b>\n</b>");
  // Tags of raw text are shown as text, as GitHub's tag filter shows them.
  EXPECT_EQ(gfm::renderBody("<!-- a --> <b onclick=\"x()\">b</b><script>y()</script>\n"),
            " <b>b</b>&lt;script&gt;y()&lt;/script&gt;\n");
}

// Placeholders are the renderer's: a document that writes its characters gets U+FFFD, and cannot
// name a piece of maths (nor a trusted fragment, whose token it cannot know).
TEST(GithubDialect, DocumentCannotForgeMaths) {
  const std::string forged = std::string(gfm::kPlaceholderOpen) + "0" + std::string(gfm::kPlaceholderClose);
  const std::string html = gfm::renderBody("$x$ and " + forged + "\n");
  EXPECT_EQ(html,
            "<p><span class=\"math-inline\">x</span> and \xEF\xBF\xBD"
            "0\xEF\xBF\xBD</p>\n");
}

TEST(GithubDialect, PagesCarryAContentSecurityPolicy) {
  const std::string csp =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'; img-src * data:\">";
  EXPECT_NE(renderPage("# a", "a.md", {.dialect = Dialect::github}).find(csp), std::string::npos);
  EXPECT_EQ(renderPage("# a", "a.md", {}).find(csp), std::string::npos);
}

// A GitHub-dialect page names its language (its front matter's lang, else "und") and holds its
// article in a <main> landmark; Tolvu's page stays as it was.
TEST(GithubDialect, PagesNameTheirLanguageAndMain) {
  const std::string arabic = renderPage("---\nlang: ar\n---\nمرحبا\n", "a.md", {.dialect = Dialect::github});
  EXPECT_TRUE(arabic.starts_with("<!doctype html>\n<html lang=\"ar\">\n<head>\n")) << arabic.substr(0, 80);
  EXPECT_NE(arabic.find("<main><article id=\"content\">"), std::string::npos);
  EXPECT_TRUE(arabic.ends_with("</article></main></body>\n</html>"));
  for (const std::string& other : {std::string("x\n"), std::string("---\nlang: \"x\\\" onload=\"\n---\nx\n")})
    EXPECT_TRUE(
        renderPage(other, "a.md", {.dialect = Dialect::github}).starts_with("<!doctype html>\n<html lang=\"und\">"))
        << other;
  const std::string tolvu = renderPage("---\nlang: ar\n---\nx\n", "a.md");
  EXPECT_TRUE(tolvu.starts_with("<!doctype html>\n<html>\n<head>"));
  EXPECT_EQ(tolvu.find("<main>"), std::string::npos);
}

TEST(GithubDialect, HeadingSlugs) {
  const struct {
    std::string text, slug;
  } cases[] = {
      {"Hello World", "hello-world"},
      {"  Lead", "--lead"},
      {"C++ & C#", "c--c"},
      {"Ärger über Öl", "ärger-über-öl"},
      {"emoji 🎉 here", "emoji--here"},
      {"tab\there", "tabhere"},
      {"under_score-dash", "under_score-dash"},
      {"日本語", "日本語"},
  };
  for (const auto& c : cases) EXPECT_EQ(gfm::headingSlug(c.text), c.slug) << c.text;
  // ASCII text takes a path of its own: each ASCII character as the Unicode path (taken when a
  // non-ASCII letter is beside it) slugs it.
  for (int c = 0; c < 0x80; ++c) {
    const std::string ascii{'a', static_cast<char>(c), 'Z'};
    EXPECT_EQ(gfm::headingSlug(ascii) + "\xC3\xA9", gfm::headingSlug(ascii + "\xC3\xA9")) << c;
  }
}

// Nothing the parser is given makes the walk fail or write invalid UTF-8.
// Every heading links to itself, Markdown's and raw HTML's alike; ids are unique across both, and
// a raw heading's `name` becomes its id so that links written for GitHub find it.
TEST(GithubDialect, HeadingsLinkToThemselves) {
  const auto anchor = [](std::string_view id, std::string_view text) {
    return "<a class=\"anchor\" href=\"#" + std::string(id) + "\" aria-label=\"Permalink: " + std::string(text) +
           "\"></a>";
  };
  const struct {
    std::string markdown, html;
  } cases[] = {
      // A badge's alt text is no part of the id; the heading's text is.
      {"## Tool ![build](b.svg) `v2`\n", "<h2 id=\"tool--v2\" dir=\"auto\">" + anchor("tool--v2", "Tool  v2") +
                                             "Tool <img src=\"b.svg\" alt=\"build\" /> <code>v2</code></h2>\n"},
      {"# !!!\n", "<h1 dir=\"auto\">!!!</h1>\n"},
      {"<h2>Raw <b>Title</b></h2>\n",
       "<h2 id=\"raw-title\">" + anchor("raw-title", "Raw Title") + "Raw <b>Title</b></h2>\n"},
      {"<h3 id=\"own\">Kept</h3>\n", "<h3 id=\"own\">Kept</h3>\n"},
      {"<h3 name=\"x2\">Why?</h3>\n", "<h3 name=\"x2\" id=\"x2\">" + anchor("x2", "Why?") + "Why?</h3>\n"},
      // Repeats are numbered across Markdown and raw headings; a name already taken is not reused.
      {"# A\n\n<h2>A</h2>\n<h2 name=\"a\">A</h2>\n",
       "<h1 id=\"a\" dir=\"auto\">" + anchor("a", "A") + "A</h1>\n<h2 id=\"a-1\">" + anchor("a-1", "A") +
           "A</h2>\n<h2 name=\"a\" id=\"a-2\">" + anchor("a-2", "A") + "A</h2>\n"},
      // Inside a link, a raw heading gets its id but no link of its own.
      {"<a href=\"x\">\n<h4>In &amp; out</h4>\n</a>\n", "<a href=\"x\">\n<h4 id=\"in--out\">In &amp; out</h4>\n</a>\n"},
  };
  for (const auto& [markdown, html] : cases) EXPECT_EQ(gfm::renderBody(markdown), html) << markdown;
}

// Shortcodes of GitHub's list become their emoji in text, links and headings (whose ids drop them),
// never in code, addresses or alt text; unknown names stay text.
TEST(GithubDialect, EmojiShortcodes) {
  const struct {
    std::string markdown, html;
  } cases[] = {
      {"Done :tada: :+1::-1: :x:\n", "<p>Done \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D\xF0\x9F\x91\x8E \xE2\x9D\x8C</p>\n"},
      {":nosuchname: :Tada: : tada: ::\n", "<p>:nosuchname: :Tada: : tada: ::</p>\n"},
      // The colon that closes an unknown name opens the next.
      {"time:12:tada:\n", "<p>time:12\xF0\x9F\x8E\x89</p>\n"},
      {"`:tada:`\n\n    :tada:\n", "<p><code>:tada:</code></p>\n<pre tabindex=\"0\"><code>:tada:\n</code></pre>\n"},
      // Raw HTML's code keeps them too.
      {"<code>:tada:</code> <TT>:x:</TT> :x:\n\n:x:\n",
       "<p><code>:tada:</code> <tt>:x:</tt> \xE2\x9D\x8C</p>\n<p>\xE2\x9D\x8C</p>\n"},
      {"[:trophy:](https://x.org/:tada:) ![:tada:](a.png)\n",
       "<p><a href=\"https://x.org/:tada:\">\xF0\x9F\x8F\x86</a> <img src=\"a.png\" alt=\":tada:\" /></p>\n"},
      {"## :rocket: Launch\n",
       "<h2 id=\"-launch\" dir=\"auto\"><a class=\"anchor\" href=\"#-launch\" aria-label=\"Permalink: \xF0\x9F\x9A\x80 "
       "Launch\"></a>"
       "\xF0\x9F\x9A\x80 Launch</h2>\n"},
  };
  for (const auto& [markdown, html] : cases) EXPECT_EQ(gfm::renderBody(markdown), html) << markdown;
  EXPECT_EQ(gfm::emojiNamed("smile"), "\xF0\x9F\x98\x84");
  EXPECT_EQ(gfm::emojiNamed("zzz"), "\xF0\x9F\x92\xA4");  // the table's last name is found
  EXPECT_EQ(gfm::emojiNamed("+1"), "\xF0\x9F\x91\x8D");   // and its first
  EXPECT_EQ(gfm::emojiNamed("octocat"), std::nullopt);    // GitHub's own pictures are not Unicode
}

// Front matter's lists and mappings are nested lists and tables, within bounds that aliases
// cannot multiply; past them a value is its source text. Its `lang` is the page's language.
TEST(GithubDialect, FrontMatterNests) {
  const std::string nested = gfm::renderBody("---\nk:\n  - a\n  - {x: 1, y: [2, 3]}\n---\n");
  EXPECT_NE(nested.find("<td><ul>\n<li>a</li>\n<li><table>\n<thead>\n<tr>\n<th>x</th>\n<th>y</th>\n</tr>\n</thead>\n"
                        "<tbody>\n<tr>\n<td>1</td>\n<td><ul>\n<li>2</li>\n<li>3</li>\n</ul></td>"),
            std::string::npos)
      << nested;
  // Nine levels of aliases, each naming the one before nine times: 9^9 nodes if expanded.
  std::string bomb = "---\na: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 9; ++k) bomb += std::string(k ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  bomb += "---\n";
  const std::string html = gfm::renderBody(bomb);
  EXPECT_LT(html.size(), 200000u);
  EXPECT_NE(html.find("<td>&amp;i [*h, *h, *h"), std::string::npos);  // shown as written
  const auto front = gfm::frontMatter("---\ntitle: T\nlang: ar\n---\n");
  ASSERT_TRUE(front);
  EXPECT_EQ(front->language, "ar");
  EXPECT_EQ(gfm::frontMatter("---\nlang: [a]\n---\n")->language, std::nullopt);
}

TEST(GithubDialect, HostileInputs) {
  const std::string inputs[] = {
      std::string("\xFF\xFE a \x00 b", 8),
      std::string(10000, '>') + " x",
      std::string(10000, '[') + "a",
      std::string(5000, '$') + "x",
      "---\n" + std::string(3000, '[') + "\n---\n",
      "---\na: &a [*a]\n---\n",
      "> [!NOTE]",
      "$$\nnever closed\n",
      "| a |\n|---|\n" + std::string(2000, '|') + "\n",
  };
  for (const std::string& input : inputs) {
    const std::string html = gfm::renderBody(input);
    EXPECT_TRUE(text::decodeUtf8Strict(html).has_value()) << input.substr(0, 40);
  }
}

}  // namespace

namespace {

// cmark-gfm's pathological inputs and the dialect's own passes (maths, alerts, ids, front matter)
// at a size where anything quadratic shows; CTest's limit for Pathological* tests bounds the time.
TEST(PathologicalGithub, StayNearLinear) {
  const auto repeat = [](std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k) text += piece;
    return text;
  };
  const std::string inputs[] = {
      repeat("[", 100000) + repeat("a]", 100000),
      repeat("*a ", 50000) + repeat("_a ", 50000),
      repeat("> ", 50000) + "x",
      repeat("- ", 20000) + "x",
      repeat("`", 50000) + "x",
      repeat("$a$ ", 50000),
      repeat("$", 100000),
      repeat("# a\n", 20000),
      repeat("> [!NOTE]\n\n", 20000),
      "| a |\n|---|\n" + repeat("| b |\n", 50000),
      repeat("[^1]", 20000) + "\n\n[^1]: x\n",
      "---\n" + repeat("k: v\n", 20000) + "---\n",
      repeat("<!-- c -->\n", 50000) + "x",
  };
  for (const std::string& input : inputs) EXPECT_FALSE(gfm::renderBody(input).empty()) << input.substr(0, 20);
}

}  // namespace
