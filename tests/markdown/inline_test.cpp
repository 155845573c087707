/*
 * Compares the HTML that renderInline writes for pieces of inline Markdown with exact expected
 * strings. Most tests pass a table of input and output pairs to one helper, which converts the
 * UTF-8 input to UTF-16, renders it and converts the result back. The rest call the renderer
 * directly, check the replace and regex cache helpers, compare the renderer with its variant that
 * runs every pass over random lines, or replay the examples of inline.md. Many cases depend on the
 * order of the passes, since an earlier construct hides its content from later ones, so reordering
 * passes shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "markdown/renderer.h"
#include "test_support.h"

using namespace tolvu;

namespace {

using MarkdownRenderer::renderInline;

struct Case {
  std::string input;
  std::string expected;
};

// The annotate flag holds for the whole table, so annotated and plain expectations need separate
// calls. EXPECT_EQ lets the remaining cases run after a mismatch, and the input is printed to tell
// which one failed.
void expectRendered(const std::vector<Case>& cases, bool annotate) {
  for (const auto& c : cases) EXPECT_EQ(u8(renderInline(u16(c.input), annotate)), c.expected) << c.input;
}

// ---- The pipeline ----

TEST(InlinePipeline, PlainTextIsEscapedAndHtmlNeverPassesThrough) {
  // Entities in the source are not decoded: the ampersand of "&amp;" is escaped like any other and
  // gives "&amp;amp;". In the last case the angle brackets belong to the autolink and so vanish
  // instead of being escaped.
  expectRendered({{"", ""},
                  {"plain words", "plain words"},
                  {"a < b & c", "a &lt; b &amp; c"},
                  {"say \"hi\" it's", "say &quot;hi&quot; it's"},
                  {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
                  {"&amp; stays literal", "&amp;amp; stays literal"},
                  {"<https://a.b>", "<a href=\"https://a.b\">https://a.b</a>"}},
                 false);
}

TEST(InlinePipeline, StashedConstructsAreNotTouchedByLaterPasses) {
  // A finished construct is replaced by a placeholder, so the emphasis passes find no delimiters
  // in its content or address. A link's text stays open to them, which is why "**a**" inside the
  // brackets still becomes strong.
  expectRendered({{"`**x**` **y**", "<code>**x**</code> <strong>y</strong>"},
                  {"![a_b_](x_y_*z*.png)", "<img src=\"x_y_*z*.png\" alt=\"a_b_\">"},
                  {"`<b>` and `\\*`", "<code>&lt;b&gt;</code> and <code>\\*</code>"},
                  {"$*a*$ *b*", "<span class=\"math-inline\">*a*</span> <em>b</em>"},
                  {"[**a** & *b*](u)", "<a href=\"u\"><strong>a</strong> &amp; <em>b</em></a>"},
                  // The second restoring pass resolves a fragment inside a fragment.
                  {"$a\\_b$", "<span class=\"math-inline\">a_b</span>"},
                  {"$$`x`$$", "<span class=\"math-display\"><code>x</code></span>"}},
                 false);
}

// A placeholder is a fragment number between two U+001A units. The code span is stashed first and
// gets number 0. The first restoring pass brings back the autolink, the second the math span
// inside it, and nothing is left to resolve the 0. The href is already complete because an
// attribute takes the plain text of its fragments when it is built.
TEST(InlinePipeline, RestoringRunsExactlyTwice) {
  // Code span in math in an autolink: three deep, so the code span's placeholder stays.
  EXPECT_EQ(renderInline(u"<https://$`a`$>", false),
            u"<a href=\"https://a\">https://<span class=\"math-inline\">\u001A0\u001A</span></a>");
}

TEST(InlinePipeline, AnnotationMarksOnlyAtomicConstructs) {
  // One line holds an example of each construct, so a single comparison shows which ones carry
  // data-md and which do not: code spans, escapes, bracketed links, emphasis and strikethrough
  // stay unmarked.
  const std::string line = "`c` \\* $$d$$ $i$ <https://a.b> ![x](i.png) [l](u) https://c.d **s** *e* ~~t~~";
  const std::string plain = u8(renderInline(u16(line), false));
  EXPECT_EQ(plain.find("data-md"), std::string::npos);
  EXPECT_EQ(plain.find("contenteditable"), std::string::npos);
  EXPECT_EQ(u8(renderInline(u16(line), true)),
            "<code>c</code> * "
            "<span class=\"math-display\" data-md=\"$$d$$\" contenteditable=\"false\">d</span> "
            "<span class=\"math-inline\" data-md=\"$i$\" contenteditable=\"false\">i</span> "
            "<a href=\"https://a.b\" data-md=\"&lt;https://a.b&gt;\" contenteditable=\"false\">https://a.b</a> "
            "<img src=\"i.png\" alt=\"x\" data-md=\"![x](i.png)\" contenteditable=\"false\"> "
            "<a href=\"u\">l</a> "
            "<a href=\"https://c.d\" data-md=\"https://c.d\" contenteditable=\"false\">https://c.d</a> "
            "<strong>s</strong> <em>e</em> <del>t</del>");
}

TEST(InlinePipeline, AnnotationRecordsTheTextOfTheStep) {
  // The recorded source can therefore differ from what was typed: the backslash of the first case
  // is gone from data-md. Quotes in the recorded text are escaped, as they would otherwise end the
  // attribute.
  expectRendered({// The escape was a placeholder already; its plain text goes back into the source.
                  {"$a\\_b$", "<span class=\"math-inline\" data-md=\"$a_b$\" contenteditable=\"false\">a_b</span>"},
                  {"![d](i.png \"T\")",
                   "<img src=\"i.png\" alt=\"d\" title=\"T\" data-md=\"![d](i.png &quot;T&quot;)\" "
                   "contenteditable=\"false\">"}},
                 true);
}

// ---- The constructs ----

TEST(InlineConstructs, CodeSpansAndEscapes) {
  // Spaces around the content are trimmed, so a span of blanks ends up empty. When no run of two
  // backticks closes "``x`", one backtick opens the span and the other becomes content. Code spans
  // are taken before escapes, so a backslash cannot stop a backtick from opening one. A backslash
  // before a character that cannot be escaped, such as "a" or "&", stays in the text.
  expectRendered({{"`` a`b ``", "<code>a`b</code>"},
                  {"`x` and ``y``", "<code>x</code> and <code>y</code>"},
                  {"`  `", "<code></code>"},
                  {"``x`", "<code>`x</code>"},
                  {"`unclosed", "`unclosed"},
                  {"\\*word\\*", "*word*"},
                  {"\\a \\\\ \\", "\\a \\ \\"},
                  {"\\< \\& \\$", "&lt; \\&amp; $"},
                  {"\\`x\\`", "\\<code>x\\</code>"}},
                 false);
}

TEST(InlineConstructs, Math) {
  // Display math keeps its inner spaces, while inline math may not have a space just inside either
  // dollar. That keeps prices as text: the only candidate in "costs $5 and $6" has a space before
  // its closing dollar. A letter or another dollar touching the outside also prevents a match.
  expectRendered({{"$$ a<b $$", "<span class=\"math-display\"> a&lt;b </span>"},
                  {"$x^2$.", "<span class=\"math-inline\">x^2</span>."},
                  {"costs $5 and $6", "costs $5 and $6"},
                  {"$ x$ and $x $", "$ x$ and $x $"},
                  {"a$x$ $x$b \\$x$", "a$x$ $x$b $x$"},
                  {"$a$$b$", "$a$$b$"}},
                 false);
}

TEST(InlineConstructs, ImagesAndLinks) {
  // An image may have an empty description, but a link needs text. Titles count only in double
  // quotes, and an empty title writes no attribute. Images are handled before links, so an image
  // can serve as a link's text.
  expectRendered({{"![](i.png)", "<img src=\"i.png\" alt=\"\">"},
                  {"![d](i.png \"T\")", "<img src=\"i.png\" alt=\"d\" title=\"T\">"},
                  {"![d]( <i.png>  \"\" )", "<img src=\"i.png\" alt=\"d\">"},
                  {"![d](i.png 'T')", "![d](i.png 'T')"},
                  {"[](u)", "[](u)"},
                  {"[a](<u>)", "<a href=\"u\">a</a>"},
                  {"[a](u \"t&\")", "<a href=\"u\" title=\"t&amp;\">a</a>"},
                  {"[a](u?x=1&y=\"2\")", "<a href=\"u?x=1&amp;y=&quot;2&quot;\">a</a>"},
                  {"[![d](i.png)](u)", "<a href=\"u\"><img src=\"i.png\" alt=\"d\"></a>"},
                  {"[a] (u)", "[a] (u)"}},
                 false);
}

TEST(InlineConstructs, Addresses) {
  expectRendered({{"see https://a.b/c.", "see <a href=\"https://a.b/c\">https://a.b/c</a>."},
                  {"(http://x.y), z", "(<a href=\"http://x.y\">http://x.y</a>), z"},
                  {"a=https://q.r /https://s.t xhttps://u.v", "a=https://q.r /https://s.t xhttps://u.v"},
                  {"https://a.b<c", "<a href=\"https://a.b\">https://a.b</a>&lt;c"},
                  {"<https://a.b?x=1&y>", "<a href=\"https://a.b?x=1&amp;y\">https://a.b?x=1&amp;y</a>"},
                  {"<ftp://a.b>", "&lt;ftp://a.b&gt;"},
                  {"<https://ab c> https://a", "&lt;<a href=\"https://ab\">https://ab</a> c&gt; https://a"},
                  // A web address as a link's text is linked again inside the link's anchor.
                  {"[https://a.b](https://a.b)",
                   "<a href=\"https://a.b\"><a href=\"https://a.b\">https://a.b</a></a>"}},
                 false);
}

TEST(InlineConstructs, EmphasisAndStrikethrough) {
  // Single delimiters need a non-word neighbour on the outside, which protects names like
  // snake_case_name; double ones also work inside a word, as in "a__b__c". A space just inside a
  // delimiter prevents a match for all of them.
  expectRendered({{"**a** __b__", "<strong>a</strong> <strong>b</strong>"},
                  {"snake_case_name 2*3*4", "snake_case_name 2*3*4"},
                  {"__init__ and a__b__c", "<strong>init</strong> and a<strong>b</strong>c"},
                  {"*a* _b_ * c * _ d _", "<em>a</em> <em>b</em> * c * _ d _"},
                  {"**a*", "**a*"},
                  {"~a~ ~~b~~ ~~ c~~", "~a~ <del>b</del> ~~ c~~"},
                  {"**<x>**", "<strong>&lt;x&gt;</strong>"}},
                 false);
}

// Later emphasis passes read the tags that earlier ones wrote: a delimiter beside a tag has ">" before
// it or "<" after it, and an emphasis may close inside another.
TEST(InlineConstructs, EmphasisAroundTheTagsOfEarlierPasses) {
  // In "*a**b***" the strong pass first takes "**b**" and leaves "*a<strong>b</strong>*", whose
  // outer stars the single-star pass then pairs. In "x*<a>*y" the letters outside the stars still
  // prevent emphasis.
  expectRendered({{"***a***", "<strong><em>a</strong></em>"},
                  {"****a****", "<strong>**a</strong>**"},
                  {"*a**b***", "<em>a<strong>b</strong></em>"},
                  {"_**a**_ **_a_**", "<em><strong>a</strong></em> <strong><em>a</em></strong>"},
                  {"~~**a**~~x", "<del><strong>a</strong></del>x"},
                  {"**a**_b_", "<strong>a</strong><em>b</em>"},
                  {"x*<a>*y", "x*&lt;a&gt;*y"},
                  {"*a*<b>", "<em>a</em>&lt;b&gt;"},
                  {"*`x`* **$a$**", "<em><code>x</code></em> <strong><span class=\"math-inline\">a</span></strong>"}},
                 false);
}

// ---- Safety ----

TEST(InlineSafety, AttributeValuesHoldPlainTextOfEarlierConstructs) {
  // Placeholders in an attribute are reduced to plain text first and escaped afterwards. In the
  // first case the inner image is already a placeholder when the link is matched and contributes
  // no text, leaving "u". Visible text keeps the markup instead: in the autolink around a code
  // span, the href gets "x" and the text gets the code element.
  expectRendered({// The classic break-out: an image inside a link address.
                  {"[x](u![a](onmouseover=location='javascript:alert%281%29'//))", "<a href=\"u\">x</a>"},
                  {"![`a<b`](i.png)", "<img src=\"i.png\" alt=\"a&lt;b\">"},
                  {"![a](i.png \"t`\"q`\")", "<img src=\"i.png\" alt=\"a\" title=\"t&quot;q\">"},
                  {"[a](u\\_v \"x`y`\")", "<a href=\"u_v\" title=\"xy\">a</a>"},
                  {"![$x$](i.png)", "<img src=\"i.png\" alt=\"x\">"},
                  {"<https://a.b/`x`>", "<a href=\"https://a.b/x\">https://a.b/<code>x</code></a>"},
                  {"https://a.b/`x\"y`", "<a href=\"https://a.b/x&quot;y\">https://a.b/<code>x&quot;y</code></a>"},
                  {"[x](`&lt;`)", "<a href=\"&amp;lt;\">x</a>"}},
                 false);
  // The source annotation is an attribute too.
  EXPECT_EQ(u8(renderInline(u"![`a\"b`](i.png)", true)),
            "<img src=\"i.png\" alt=\"a&quot;b\" data-md=\"![a&quot;b](i.png)\" contenteditable=\"false\">");
}

TEST(InlineSafety, ScriptAddressesAreNotWritten) {
  // The scheme is tested on the resolved plain text, ignoring case and control characters, so an
  // empty code span in the middle of "javascript:" does not hide it. A refused address becomes
  // empty, while the title and text stay. The backslash in "jav\ascript:x" is no escape and
  // remains, so that is a different scheme and is kept. Image types must match in full:
  // "image/pngx" is refused.
  expectRendered({{"[a](javascript:alert(1\\))", "<a href=\"\">a</a>"},
                  {"[a](JaVaScRiPt:x)", "<a href=\"\">a</a>"},
                  {"[a](<javascript:x>)", "<a href=\"\">a</a>"},
                  {"[a](\x01javascript:x)", "<a href=\"\">a</a>"},
                  {"[a](\x7F\x1Fjavascript:x)", "<a href=\"\">a</a>"},
                  {"[a](`java\tscript:x`)", "<a href=\"\">a</a>"},
                  {"[a](java`` ``script:x)", "<a href=\"\">a</a>"},
                  {"[a](jav\\ascript:x)", "<a href=\"jav\\ascript:x\">a</a>"},
                  {"[a](vbscript:x \"t\")", "<a href=\"\" title=\"t\">a</a>"},
                  {"[a](VBScript:x)", "<a href=\"\">a</a>"},
                  {"[a](Data:text/html,x)", "<a href=\"\">a</a>"},
                  {"[a](data:text/html,x)", "<a href=\"\">a</a>"},
                  {"[a](data:image/png,x)", "<a href=\"\">a</a>"},
                  {"![a](javascript:x)", "<img src=\"\" alt=\"a\">"},
                  {"![a](data:text/html,x)", "<img src=\"\" alt=\"a\">"},
                  {"![a](data:image/svg+xml,x)", "<img src=\"\" alt=\"a\">"},
                  {"![a](data:image/pngx,x)", "<img src=\"\" alt=\"a\">"},
                  {"[**a**](javascript:x)", "<a href=\"\"><strong>a</strong></a>"}},
                 false);
}

TEST(InlineSafety, OrdinaryAddressesAreUntouched) {
  // The word "javascript" needs its colon, and must come first, to count as a scheme. Images
  // accept data addresses of the types png, jpeg, gif and webp in any letter case, and the address
  // is written as typed.
  expectRendered({{"[a](https://x.y) [b](http://x) [c](mailto:a@b.c)",
                   "<a href=\"https://x.y\">a</a> <a href=\"http://x\">b</a> <a href=\"mailto:a@b.c\">c</a>"},
                  {"[d](#top) [e](rel/path) [f](javascript) [g](/javascript:x)",
                   "<a href=\"#top\">d</a> <a href=\"rel/path\">e</a> <a href=\"javascript\">f</a> "
                   "<a href=\"/javascript:x\">g</a>"},
                  {"![a](data:image/png;base64,AAA) ![b](DATA:Image/JPEG,x)",
                   "<img src=\"data:image/png;base64,AAA\" alt=\"a\"> <img src=\"DATA:Image/JPEG,x\" alt=\"b\">"},
                  {"![a](data:image/gif,x) ![b](data:image/webp;base64,x)",
                   "<img src=\"data:image/gif,x\" alt=\"a\"> <img src=\"data:image/webp;base64,x\" alt=\"b\">"}},
                 false);
}

TEST(InlineSafety, SourceMarkersAreNeverPlaceholders) {
  // Markers in the source become U+FFFD before anything is stashed, so the typed run cannot stand
  // for fragment 0, which here is the code span.
  EXPECT_EQ(renderInline(u"\u001A0\u001A `a`", false), u"\uFFFD0\uFFFD <code>a</code>");
  EXPECT_EQ(renderInline(u"[a](\u001A0\u001A)", false), u"<a href=\"\uFFFD0\uFFFD\">a</a>");
  // Written runs would otherwise multiply through the two restoring passes.
  std::u16string line = u"`a` ";
  for (int i = 0; i < 400; ++i) line += u"\u001A0\u001A";
  const std::u16string html = renderInline(line, false);
  // Each marker is swapped for one unit, so only the code span changes the length: 13 units of
  // tags replace 2 backticks. The line has 4 + 400 * 3 = 1204 units and the HTML 1215.
  EXPECT_EQ(html.size(), line.size() + std::u16string_view(u"<code></code>").size() - 2);
  EXPECT_EQ(html.find(u'\u001A'), std::u16string::npos);
}

// ---- Colour dots ----

TEST(InlineColourDot, ColourCodeSpansGetADot) {
  // The style takes the colour in normalised rgba form, while the visible text keeps the spelling
  // of the source.
  const auto dot = [](std::string css, std::string shown) {
    return "<code class=\"color-code\"><span class=\"color-dot\" style=\"background:" + css + "\"></span>" + shown +
           "</code>";
  };
  // Hex pairs are read as bytes, so "#3366FF" gives 51, 102, 255, and three-digit colours double
  // each digit. "#123" has only decimal digits and stays ordinary code, as do colour names.
  expectRendered({{"`#3366FF`", dot("rgba(51, 102, 255, 1)", "#3366FF")},
                  {"` #ff0000 `", dot("rgba(255, 0, 0, 1)", "#ff0000")},
                  {"`rgb(255 0 0 / 50%)`", dot("rgba(255, 0, 0, 0.5)", "rgb(255 0 0 / 50%)")},
                  {"`hsl(0 100% 50%)`", dot("rgba(255, 0, 0, 1)", "hsl(0 100% 50%)")},
                  {"`#123`", "<code>#123</code>"},
                  {"`red`", "<code>red</code>"},
                  {"`#fff` **b**", dot("rgba(255, 255, 255, 1)", "#fff") + " <strong>b</strong>"}},
                 false);
  // The dot is never annotated, and an attribute made from it holds only the colour's text.
  EXPECT_EQ(u8(renderInline(u"![`#fff`](i.png)", false)), "<img src=\"i.png\" alt=\"#fff\">");
}

// ---- Shortcuts, replace and the cache ----

TEST(InlineShortcuts, SkippingPassesNeverChangesTheResult) {
  // The pieces are mostly delimiters, so random joins often form whole, broken or nested
  // constructs. As an example of the last group, U+015F has the low byte 5F, which is the
  // underscore.
  const std::vector<std::u16string> tokens = {
      u"`", u"``", u"\\", u"$", u"$$", u"<", u">", u"://", u"https://", u"http://a.b", u"!", u"[", u"]",
      u"(", u")", u"](", u"*", u"**", u"_", u"__", u"~", u"~~", u"\"", u"=", u"/", u".", u" ", u"a",
      u"x1", u"\u001A", u"0", u"#fff", u"&", u"javascript:",
      // Units whose low byte is a trigger character, which the search for triggers must not take for one.
      u"\u015F", u"\u011A", u"\u8060", u"\u2A5B"};
  // The fixed seed, with the remainder operator instead of a library distribution, gives the same
  // lines on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  for (int i = 0; i < 3000; ++i) {
    std::u16string line;
    // One line in four has up to 39 pieces, the others up to 13; a count of zero tests the empty
    // line.
    const auto count = random() % (i % 4 == 0 ? 40 : 14);
    for (unsigned k = 0; k < count; ++k) line += tokens[random() % tokens.size()];
    for (const bool annotate : {false, true})
      ASSERT_EQ(renderInline(line, annotate), MarkdownRenderer::renderInlineEveryPass(line, annotate)) << u8(line);
  }
}

TEST(Replace, GroupsAreWholeMatchThenCapturesAndReplacementsAreNotSearchedAgain) {
  std::vector<std::vector<std::u16string>> seen;
  // The groups are copied into strings that outlive the callback. A capture that took no part in
  // the match arrives as an empty string, so matching "y" gives "y", "", "y".
  const std::u16string out = MarkdownRenderer::replace(u"x-y-z", u"(x)|(y)", [&](const auto& groups) {
    seen.emplace_back(groups.begin(), groups.end());
    // The replacement itself contains both letters the pattern looks for; searching it again would
    // add further calls to seen and lengthen the result.
    return std::u16string(u"xy");
  });
  EXPECT_EQ(out, u"xy-xy-z");
  const std::vector<std::vector<std::u16string>> expected = {{u"x", u"x", u""}, {u"y", u"", u"y"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(MarkdownRenderer::replace(u"none", u"q", [](const auto&) { return std::u16string(u"!"); }), u"none");
}

TEST(RegexCache, OnePatternOneCompiledObjectOnEveryThread) {
  // Identity is checked by address, so the cache must return the same object, unmoved, while other
  // patterns are added.
  const text::Regex* first = &MarkdownRenderer::cachedRegex(u"cache-(\\d+)");
  const std::vector<std::u16string> lines = {u"**a** `b` [c](d) https://e.f $g$", u"![h](i.png) _j_ ~~k~~ \\*"};
  std::vector<std::u16string> expected;
  for (const auto& line : lines) expected.push_back(renderInline(line, true));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the total is checked only
  // after all threads have been joined.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (&MarkdownRenderer::cachedRegex(u"cache-(\\d+)") != first) ++failures[t];
        for (std::size_t k = 0; k < lines.size(); ++k)
          if (renderInline(lines[k], true) != expected[k]) ++failures[t];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The single-line examples of inline.md, checked against renderInline itself: the paragraph of a
// single line is "<p>", its inline HTML and "</p>\n".
TEST(InlineExamples, SingleLineParagraphsMatchRenderInline) {
  std::ifstream in(std::filesystem::path(TOLVU_TEST_DATA) / "markdown" / "examples" / "inline.md");
  ASSERT_TRUE(in) << "inline.md is missing";
  const std::string fence(32, '`');
  std::string line, input, expected;
  enum { prose, source, html } state = prose;
  int checked = 0;
  while (std::getline(in, line)) {
    if (state == prose && line.rfind(fence + " example", 0) == 0) {
      input.clear();
      expected.clear();
      state = source;
    } else if (state == source) {
      // Lines are joined without a final line feed, so a line feed in the input means the example
      // has several lines, which the assertion below rejects.
      if (line == ".") state = html;
      else input += input.empty() ? line : "\n" + line;
    } else if (state == html) {
      if (line != fence) {
        // Every expected line keeps its line feed, matching the "</p>\n" that closes the paragraph
        // built for the comparison.
        expected += line + "\n";
        continue;
      }
      state = prose;
      ASSERT_EQ(input.find('\n'), std::string::npos) << "examples here are single lines: " << input;
      EXPECT_EQ("<p>" + u8(renderInline(u16(input), false)) + "</p>\n", expected) << input;
      ++checked;
    }
  }
  // If no fence were recognised, the loop would compare nothing and the test would pass; the count
  // prevents that.
  EXPECT_GT(checked, 0);
}

}  // namespace
