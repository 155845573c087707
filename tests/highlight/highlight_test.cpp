// Highlighted code: readable colours in every scheme, text unchanged, languages by the names people
// write, and nothing different when highlighting is off.
#include "highlight/highlight.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "colour/css_color.h"
#include "design/design_blocks.h"
#include "markdown/renderer.h"
#include "preview/page.h"
#include "preview/pipeline.h"
#include "test_support.h"
#include "tolvu/tolvu.h"

using namespace tolvu;

namespace {

// The values --code-bg takes in the base stylesheet, in order: light, dark, print.
std::vector<std::string> codeBackgrounds() {
  // The matches come back in stylesheet order, and the contrast test relies on that order when it
  // indexes them.
  std::vector<std::string> found;
  // The colon and space are part of the search text, so a use such as var(--code-bg) is not taken
  // for a definition.
  const std::string_view name = "--code-bg: ";
  // Seven characters are copied after the name: "#" and six hex digits. A shorter form or a colour
  // name in the stylesheet would pick up the text that follows it.
  for (auto at = kBaseStylesheet.find(name); at != std::string_view::npos; at = kBaseStylesheet.find(name, at + 1))
    found.emplace_back(kBaseStylesheet.substr(at + name.size(), 7));
  return found;
}

// What a browser shows, and what copying it gives: the tags dropped and the entities read.
std::string shownText(std::string_view html) {
  std::string out;
  // Expects well-formed markup, with a '>' after each '<' and a ';' after each '&'. Both branches
  // move the index to that closing character, and the loop's own increment then steps past it.
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      i = html.find('>', i);
      continue;
    }
    if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      const std::string_view entity = html.substr(i, end + 1 - i);
      // Whatever is not one of the three named entities is read as a double quote, which covers
      // &quot;. So "a &lt; b" becomes "a < b", while a numeric entity would also come out as a
      // quote.
      out += entity == "&amp;" ? '&' : entity == "&lt;" ? '<' : entity == "&gt;" ? '>' : '"';
      i = end;
      continue;
    }
    out += html[i];
  }
  return out;
}

// The macro comes from the build. Asking at run time lets the tests that need colours still
// compile and be reported as skipped.
bool pluginBuilt() {
#ifdef TOLVU_HIGHLIGHT_PLUGIN
  return true;
#else
  return false;
#endif
}

// The options arrive by value, so switching highlighting on here leaves the caller's copy alone.
// The callback appends, so the body is whole however many pieces it is delivered in.
std::string highlightedBody(std::string_view markdown, RenderOptions options = {}) {
  options.highlight = true;
  std::string out;
  renderDocumentBody(std::string(markdown), options, [&out](std::string_view html) { out += html; });
  return out;
}

}  // namespace

TEST(HighlightColours, EveryTokenReadableOnTheCodeBackgroundOfEveryScheme) {
  const auto backgrounds = codeBackgrounds();
  // Stops the test at once, because entries 0 to 2 are read below without a further check.
  ASSERT_EQ(backgrounds.size(), 3u);  // light, dark, print
  const std::string_view css = highlight::stylesheet();
  for (const auto& token : highlight::kTokenClasses) {
    const auto light = CSSColor::parse(u16(token.light)), dark = CSSColor::parse(u16(token.dark));
    // Both colours are dereferenced just below, so one that does not parse must end the test here.
    ASSERT_TRUE(light && dark) << token.name;
    // Print takes the light colours, on the print background.
    const struct {
      const CSSColor& colour;
      const std::string& background;
    } schemes[] = {{*light, backgrounds[0]}, {*dark, backgrounds[1]}, {*light, backgrounds[2]}};
    for (const auto& scheme : schemes) {
      const double ratio = DesignBlocks::contrastRatio(scheme.colour, *CSSColor::parse(u16(scheme.background)));
      // 4.5 to 1 is the least contrast WCAG level AA accepts for text of normal size.
      EXPECT_GE(ratio, 4.5) << token.name << " " << u8(scheme.colour.hex()) << " on " << scheme.background;
    }
    // The rule names a variable instead of a colour, so a scheme only has to redefine the
    // variables and the class rules stay the same.
    EXPECT_NE(css.find(".hl-" + std::string(token.name) + " { color: var(--hl-" + std::string(token.name) + "); }"),
              std::string_view::npos)
        << token.name;
  }
  // The dark colours apply to the dark scheme only, and print goes back to the light ones, even on
  // a dark screen.
  const auto dark = css.find("@media (prefers-color-scheme: dark)"), print = css.find("@media print");
  // Both positions are asserted first because npos is the largest value: a missing print block
  // would otherwise pass the order check.
  ASSERT_NE(dark, std::string_view::npos);
  ASSERT_NE(print, std::string_view::npos);
  EXPECT_LT(dark, print);
  // The search starts at the print block, so the light value defined earlier in the stylesheet
  // cannot satisfy it. It also requires the keyword class to stay first in kTokenClasses.
  EXPECT_NE(css.find(std::string("--hl-keyword: ") + std::string(highlight::kTokenClasses[0].light), print),
            std::string_view::npos);
}

TEST(HighlightPage, RulesOnlyOnHighlightedPagesBeforeTheUserStyle) {
  const std::string plain = renderPage("```js\nlet a = 1;\n```\n", "a.md");
  EXPECT_EQ(plain.find(".hl-"), std::string::npos);
  // Default options must give the same bytes as no options, which keeps highlighting off unless it
  // is asked for.
  EXPECT_EQ(plain, renderPage("```js\nlet a = 1;\n```\n", "a.md", {}));
  RenderOptions options;
  options.highlight = true;
  PreviewStyle style;
  style.extraCSS = ".hl-keyword { color: red; }";
  const std::string page = renderPage("```js\nlet a = 1;\n```\n", "a.md", options, style);
  const auto rules = page.find(std::string(highlight::stylesheet()));
  ASSERT_NE(rules, std::string::npos);
  // The rules start exactly where the base stylesheet ends, so text put between the two would fail
  // here.
  EXPECT_EQ(rules, page.find(kBaseStylesheet) + kBaseStylesheet.size());  // in the first style element
  EXPECT_LT(rules, page.find("<style id=\"user-style\">"));               // so the user's rules win
}

// The word ends at a space, a comma or an opening brace, but punctuation inside a name stays:
// "c++{.numberLines}" gives "c++". Empty info gives an empty word. The UTF-16 and UTF-8 overloads
// must agree on each case.
TEST(HighlightLanguage, FirstWordOfTheInfoText) {
  const struct {
    std::u16string_view info, word;
  } cases[] = {{u"js", u"js"}, {u"  py  ", u"py"},       {u"js title=a.js", u"js"}, {u"c++{.numberLines}", u"c++"},
               {u"", u""},     {u"rust,ignore", u"rust"}};
  for (const auto& c : cases) {
    EXPECT_EQ(u8(highlight::languageWord(c.info)), u8(c.word));
    const std::string info = u8(c.info);
    EXPECT_EQ(highlight::languageWord(std::string_view(info)), u8(c.word));
  }
}

TEST(HighlightCode, TextUnchangedAndSeveralKindsPerLanguage) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  const struct {
    std::string_view language, code;
  } cases[] = {
      {"js", "// <b> & \"q\"\nconst a = 'x' + 1;\nfunction f() { return a < 2 && true; }"},
      {"Python", "import os\ndef f(x):  # c\n    return \"s\" * 2"},
      {"c++", "#include <map>\nint main() { return 0; } // end"},
      {"rs", "fn main() { let x: u32 = 5; println!(\"{}\", x); }"},
      {"bash", "for f in *.md; do echo \"$f\"; done # loop"},
      {"yml", "key: \"value\"\nn: 3 # c"},
      {"SQL", "SELECT a FROM t WHERE b = 'x' AND c > 1; -- c"},
      {"go", "package main\nfunc main() { var s string = \"x\" }"},
      {"json", "{\"a\": [1, true, null]}"},
      {"dockerfile", "FROM debian:12\nRUN apt-get update # c"},
      {"diff", "-old\n+new"},
      {"make", "all: a.o\n\tcc -o $@ $^ # c"},
  };
  // The names mix aliases and letter case ("rs", "yml", "Python", "SQL"), so finding the language
  // is tested along with colouring it.
  for (const auto& c : cases) {
    const auto html = highlight::codeHtml(c.language, c.code);
    ASSERT_TRUE(html) << c.language;
    EXPECT_EQ(shownText(*html), c.code) << c.language;
    std::set<std::string> kinds;
    // The prefix searched for is 10 characters long, so the kind runs from at + 10 to the next
    // quote: class="hl-keyword" adds "keyword". The set counts a repeated kind once.
    for (auto at = html->find("class=\"hl-"); at != std::string::npos; at = html->find("class=\"hl-", at + 1))
      kinds.insert(html->substr(at + 10, html->find('"', at + 10) - at - 10));
    // Code wrapped in one single kind would still pass the text comparison, so at least two
    // different kinds are required.
    EXPECT_GE(kinds.size(), 2u) << c.language << ": " << *html;
    // Only the spans are markup: the code's own "<" and "&" stay escaped.
    EXPECT_EQ(countOf(*html, "<"), 2 * countOf(*html, "<span")) << c.language;
  }
}

TEST(HighlightCode, UnknownEmptyOrTooLongStaysPlain) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  EXPECT_FALSE(highlight::codeHtml(std::string_view("no-such-language"), "a < b"));
  EXPECT_FALSE(highlight::codeHtml(std::string_view(""), "a < b"));
  // A short piece of C is coloured, which shows that the refusal below comes from the long line
  // and not from the language.
  EXPECT_TRUE(highlight::codeHtml(std::string_view("c"), "int a;"));
  // A very long line is left to the plain escaper rather than to the engine's expressions.
  EXPECT_FALSE(highlight::codeHtml(std::string_view("c"), "int a;\n" + std::string(1 << 15, 'x')));
  // A line of 4096 characters is still coloured and one of 32768 is not, so the limit may move
  // between those two without touching this test.
  EXPECT_TRUE(highlight::codeHtml(std::string_view("c"), "int a;\n" + std::string(1 << 12, 'x')));
  // Declining a language or a long line must not be recorded as the highlighter being unavailable.
  EXPECT_EQ(highlight::unavailable(), std::nullopt);
}

TEST(HighlightFence, CodeBlocksOnlyAndOnlyWhenAsked) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  // Five blocks: a language with further info text, no language, an unknown one, a palette, and a
  // language inside a block quote.
  const std::string markdown =
      "```js title=x\nlet a = 1; // c\n```\n\n```\n// no language\n```\n\n```nosuch\na < b\n```\n\n"
      "```palette\nInk #1D1D1F\n```\n\n> ```py\n> x = 1\n> ```\n";
  const std::string plain = body(markdown);
  const std::string coloured = highlightedBody(markdown);
  EXPECT_EQ(plain.find("hl-"), std::string::npos);
  EXPECT_NE(coloured.find("<pre><code class=\"language-js title=x\"><span class=\"hl-keyword\">let</span>"),
            std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("<pre><code>// no language</code></pre>"), std::string::npos);
  EXPECT_NE(coloured.find("<code class=\"language-nosuch\">a &lt; b</code>"), std::string::npos);
  EXPECT_NE(coloured.find("<span class=\"hl-number\">1</span></code></pre>\n</blockquote>"), std::string::npos)
      << coloured;
  // Everything but the code is as without highlighting, source marks included.
  EXPECT_EQ(shownText(coloured), shownText(plain));
  // The braces fill the first two fields in declaration order, so a field inserted before them
  // would change what is requested here.
  RenderOptions mapped{true, true};
  const std::string mappedColoured = highlightedBody(markdown, mapped);
  EXPECT_NE(mappedColoured.find("<pre data-line=\"0\" data-l=\"0\" data-code=\"1\"><code class=\"language-js "
                                "title=x\"><span class=\"hl-keyword\">"),
            std::string::npos)
      << mappedColoured;
  // Over windows of every size the same HTML, as for every other block.
  for (const auto& size : kSmallWindows) {
    RenderOptions options;
    options.highlight = true;
    // A small window can end in the middle of a fence, yet the result must match the unwindowed
    // body byte for byte.
    EXPECT_EQ(windowedBody(markdown, options, size), coloured);
  }
}

TEST(HighlightFence, GithubDialectCodeBlocksToo) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  RenderOptions github;
  github.dialect = Dialect::github;
  const std::string markdown = "```js\nlet a = 1;\n```\n\n    indented\n\n```nosuch\na < b\n```\n";
  const std::string plain = [&] {
    std::string out;
    renderDocumentBody(markdown, github, [&out](std::string_view html) { out += html; });
    return out;
  }();
  const std::string coloured = highlightedBody(markdown, github);
  EXPECT_EQ(plain.find("hl-"), std::string::npos);
  EXPECT_NE(coloured.find("<pre tabindex=\"0\"><code class=\"language-js\"><span class=\"hl-keyword\">let</span>"),
            std::string::npos)
      << coloured;
  // In this dialect the line feed before the closing fence stays inside the code element, after
  // the last span; the default dialect's expectations above have none.
  EXPECT_NE(coloured.find("<span class=\"hl-operator\">;</span>\n</code></pre>"), std::string::npos) << coloured;
  // An indented block has no info text and so no language to colour by.
  EXPECT_NE(coloured.find("<pre tabindex=\"0\"><code>indented\n</code></pre>"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("<code class=\"language-nosuch\">a &lt; b\n</code>"), std::string::npos) << coloured;
  EXPECT_EQ(shownText(coloured), shownText(plain));
}

TEST(HighlightFence, ThreadsHighlightAtOnce) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  std::string markdown;
  for (const char* language : {"js", "py", "rs", "go", "c", "sql"})
    markdown += std::string("```") + language + "\nif (a) { return \"b\"; } // 12\n```\n\n";
  // Rendered on one thread before the others start, as the reference for all four.
  const std::string expected = highlightedBody(markdown);
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so each thread's reference stays
  // valid and no two write to the same string.
  std::vector<std::string> results(4);
  for (auto& result : results)
    threads.emplace_back([&result, &markdown] {
      for (int i = 0; i < 20; ++i) result = highlightedBody(markdown);
    });
  // The results may be read only after every join; before that a thread could still be assigning
  // its string.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(HighlightApi, FlagColoursTheCodeAndAddsTheRules) {
  if (!pluginBuilt()) GTEST_SKIP() << "the plugin is not built";
  std::string out;
  // Without captures the lambda converts to the plain function pointer the C interface takes, and
  // the string travels through userdata.
  const auto collect = [](const char* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size);
  };
  const std::string_view text = "```c\nint a = 1;\n```\n";
  ASSERT_EQ(tolvu_render_html(text.data(), text.size(), TOLVU_FLAG_HIGHLIGHT, collect, &out), TOLVU_OK);
  EXPECT_NE(out.find(std::string(highlight::stylesheet())), std::string::npos);
  EXPECT_NE(out.find("<span class=\"hl-type\">int</span>"), std::string::npos);
  // The collector appends, so the full page has to be cleared before the body alone can be
  // compared.
  out.clear();
  ASSERT_EQ(tolvu_render_html(text.data(), text.size(), TOLVU_FLAG_HIGHLIGHT | TOLVU_FLAG_BODY, collect, &out),
            TOLVU_OK);
  EXPECT_EQ(out, highlightedBody(text));
  // A flags value the interface does not accept is reported as a bad argument instead of being
  // ignored.
  EXPECT_EQ(tolvu_render_html(text.data(), text.size(), 0x4000, collect, &out), TOLVU_ERROR_ARGUMENT);
}
