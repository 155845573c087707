// The HTML sanitiser: known attacks, what READMEs use, the renderer's trusted fragments, bounds on
// hostile input, and GitHub's parser's own HTML coming back byte for byte.
#include "gfm/sanitizer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "gfm/html_safety.h"
#include "gfm/nesting_guard.h"
#include "test_support.h"

using namespace tolvu;

namespace {

using namespace std::literals;

// Value-initialised, so it carries no fragments of the renderer's. Tests of markers or of the
// trust attribute build their own TrustedHtml with gfm::trustToken() instead, since nothing can be
// inserted through this one.
const gfm::TrustedHtml kNothingTrusted{};

// Stands for a body written wholly by the document: no trusted fragments and the default memory
// budget. Tests that need either of them call gfm::sanitizeHtml directly.
std::string sanitize(std::string_view html) { return gfm::sanitizeHtml(html, kNothingTrusted); }

// Reads in binary mode so that line endings reach the parser unchanged, which the byte-for-byte
// comparisons rely on. A file that cannot be opened gives an empty string and no error, so callers
// that loop over files need a check of their own that something was read.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Safe by an independent parse, and written as the sanitiser would write it again.
void expectSafeAndStable(const std::string& out, const std::string& input) {
  // Compared with an empty list rather than tested for emptiness, so that a failure prints each
  // problem found.
  EXPECT_EQ(html_safety::problems(out), std::vector<std::string>{}) << "input: " << input << "\noutput: " << out;
  // The second pass trusts nothing, so this helper suits only output made without trusted
  // fragments or attributes: the class of a trusted <code class="language-js">, for one, would be
  // dropped by the second pass and the comparison would fail.
  EXPECT_EQ(sanitize(out), out) << "input: " << input;
}

// One row of the table. `expected` stays empty until an output line is read, so an input with no
// output line after it is expected to vanish entirely.
struct Attack {
  std::string input, expected;
};

// tests/gfm/attacks.txt, shared with the browser test: an input line, then "=> " and its output.
std::vector<Attack> attacks() {
  // If the file does not open, the loop below reads nothing and the table comes back empty. The
  // test that needs the rows therefore asserts a least number of them.
  std::ifstream in(std::string(TOLVU_TEST_DATA) + "/gfm/attacks.txt");
  std::vector<Attack> table;
  std::string line;
  while (std::getline(in, line)) {
    // The comment mark is "#" with a space: a line such as "#f" is still an input. It follows that
    // an input can be neither empty nor begin with "# ".
    if (line.empty() || line.starts_with("# ")) continue;
    if (line.starts_with("=> ")) {
      // Belongs to the input read last, so the file must give an input before its first "=> "
      // line: back() needs a table that is not empty. A second output line after the same input
      // would replace the first. substr(3) takes off exactly the "=> ", so "=> <b>x</b>" expects
      // "<b>x</b>", and "=> " alone expects nothing.
      table.back().expected = line.substr(3);
    } else {
      // An input is a single line without its newline. Markup that spans lines cannot be written
      // in this file and is tested in the tables of the tests below.
      table.push_back({line, ""});
    }
  }
  return table;
}

TEST(Sanitizer, KnownAttacksLeaveOnlyHarmlessHtml) {
  const std::vector<Attack> table = attacks();
  // ASSERT rather than EXPECT: with an empty or cut-off table the loop would check little or
  // nothing and still pass.
  ASSERT_GE(table.size(), 70u);
  for (const Attack& attack : table) {
    const std::string out = sanitize(attack.input);
    // The exact output is compared first. The checks after it do not depend on the file's
    // expectation, so a wrong "=> " line cannot hide a bad result.
    EXPECT_EQ(out, attack.expected) << "input: " << attack.input;
    expectSafeAndStable(out, attack.input);
    // Looks for an attribute value that begins with one of these words, such as ="javascript. The
    // words in plain text are harmless and allowed, which is why the search includes the equals
    // sign and the quote. It is case-sensitive, so other spellings rest on the comparisons above.
    for (const std::string_view word : {"alert", "onerror", "javascript"})
      EXPECT_EQ(out.find(std::string("=\"") + std::string(word)), std::string::npos) << out;
  }
}

// The expected strings also fix the written form: attributes are quoted and keep their order, an
// attribute without a value gets ="", void elements end in " />", and elements the parser implies
// are written out. <th align=right colspan=2>h<td>, for example, gains a <tbody> around its row
// and a </th> before the <td>.
TEST(Sanitizer, KeepsWhatReadmesUse) {
  const struct {
    std::string input, expected;
  } cases[] = {
      {R"(<p align="center"><img src="logo.png" alt="Logo" width="200"></p>)",
       R"(<p align="center"><img src="logo.png" alt="Logo" width="200" /></p>)"},
      {"<details><summary>More</summary>\n\nHidden <kbd>Ctrl</kbd>+<kbd>C</kbd>, H<sub>2</sub>O, "
       "x<sup>2</sup></details>",
       "<details><summary>More</summary>\n\nHidden <kbd>Ctrl</kbd>+<kbd>C</kbd>, H<sub>2</sub>O, "
       "x<sup>2</sup></details>"},
      {R"~(<picture><source media="(prefers-color-scheme: dark)" srcset="dark.png 1x, dark@2x.png 2x"><img src="light.png"></picture>)~",
       R"~(<picture><source media="(prefers-color-scheme: dark)" srcset="dark.png 1x, dark@2x.png 2x" /><img src="light.png" /></picture>)~"},
      {R"(<a href="https://example.com/?a=1&b='2'" title="T" name="top"><img src=b.svg alt=badge></a>)",
       R"(<a href="https://example.com/?a=1&amp;b=&#x27;2&#x27;" title="T" name="top"><img src="b.svg" alt="badge" /></a>)"},
      {R"(<table><tr><th align=right colspan=2>h<td rowspan="2" valign=top>d</table>)",
       R"(<table><tbody><tr><th align="right" colspan="2">h</th><td rowspan="2" valign="top">d</td></tr></tbody></table>)"},
      {"<ol start=3 reversed><li>a<li value=7>b</ol><dl><dt>t<dd>d</dl><br><hr>",
       R"(<ol start="3" reversed=""><li>a</li><li value="7">b</li></ol><dl><dt>t</dt><dd>d</dd></dl><br /><hr />)"},
      {"<del>d</del><s>s</s><ins>i</ins><mark>m</mark><abbr title=\"x\">a</abbr><q>q</q><small>s</small><var>v</var>"
       "<samp>s</samp><tt>t</tt><wbr><ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>",
       "<del>d</del><s>s</s><ins>i</ins><mark>m</mark><abbr title=\"x\">a</abbr><q>q</q><small>s</small><var>v</var>"
       "<samp>s</samp><tt>t</tt><wbr /><ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>"},
      {"<figure><img src=a.png><figcaption lang=is dir=ltr>Mynd</figcaption></figure><section><h2 "
       "id=x>T</h2></section>",
       R"(<figure><img src="a.png" /><figcaption lang="is" dir="ltr">Mynd</figcaption></figure><section><h2 id="x">T</h2></section>)"},
      {"<input type=checkbox checked disabled> done", R"(<input type="checkbox" checked="" disabled="" /> done)"},
      // Text and attribute values: & < > " escaped, the apostrophe only in addresses.
      {R"(<span title="a 'b' &quot;c&quot; <d>">'x' "y" &amp; &lt;z&gt; &copy;</span>)",
       R"(<span title="a 'b' &quot;c&quot; &lt;d&gt;">'x' &quot;y&quot; &amp; &lt;z&gt; ©</span>)"},
      // Unknown elements keep their text inside a neutral <span>; <listing> is <pre>.
      {"<h1><foo-bar data-x=1>a<h2>b</h2></foo-bar></h1><label>l</label><video>fallback</video>",
       "<h1><span>a<h2>b</h2></span></h1><span>l</span><span>fallback</span>"},
      // The parser drops a newline right after <pre>: one of the text's own is written twice.
      {"<pre>\nx</pre><pre>\n\ny</pre><listing>\n\nz</listing>", "<pre>x</pre><pre>\n\ny</pre><pre>\n\nz</pre>"},
      // Broken and unclosed markup is closed as a browser closes it.
      {"<p>one<b>two<p>three<div>four", "<p>one<b>two</b></p><p><b>three</b></p><div><b>four</b></div>"},
      {"<b>a<i>b</b>c</i>", "<b>a<i>b</i></b><i>c</i>"},
      {"<table><b>x</b><tr><td>c</table>", "<b>x</b><table><tbody><tr><td>c</td></tr></tbody></table>"},
      {"a < b && c > d <", "a &lt; b &amp;&amp; c &gt; d &lt;"},
      {"<a href='x", ""},
  };
  // The last row, "<a href='x", ends inside its tag. The tokenizer never completes such a tag, so
  // nothing of it is left, not even as text.
  for (const auto& [input, expected] : cases) {
    const std::string out = sanitize(input);
    EXPECT_EQ(out, expected) << "input: " << input;
    // Run on every row because the escaping must not build up: an "&amp;" in the output has to
    // come out of a second pass as "&amp;" and not as "&amp;amp;".
    expectSafeAndStable(out, input);
  }
}

TEST(Sanitizer, RearrangedTreesAreWrittenSoThatTheyParseBackToThemselves) {
  // Misnested formatting and table content make trees that a second parse would not rebuild (a
  // heading right inside another): those are written again from their own parse. A link inside a
  // link (a table cell lets the parser make one) is written as <span>.
  for (const std::string_view input :
       {"<a dir><foo><h2>x</h2<a dir><foo><h2>y<mtext>z><hre<input type=checkbox>g</a>", "<a><b><h2>x<a><h2>y",
        "<a href=x><div><h2>a<a>b", "<table><tr><h1>a<td><h2>b</table><h3>c<b><h4>d</b>e",
        "<b><p><i>x</b>y</i><li>z<b><li>w", "<a href=x>fos<table><b>y<a href=z>w</table>",
        "<button>a<table><td><button>b</table>"}) {
    // No output is spelled out for these inputs. What matters is that the result is a fixed point:
    // parsing it again must rebuild the tree it was written from, or a browser would see another
    // tree than the one that was checked.
    const std::string out = sanitize(input);
    expectSafeAndStable(out, std::string(input));
  }
  // Content foster-parented out of a table, which the parser does not flag, and two inputs its
  // fuzz target met: misnested lists, tables, headings and formatting.
  const std::vector<std::string> found = {"<h1>a<table><h2>b</h2></table></h1>",
                                          std::string("<b id=\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      " cl$\x00"
                                                      "\x06"
                                                      "s\x00"
                                                      "3 onclick=x><li valu\xc4"
                                                      "\x88"
                                                      " a<td><a/tbble><table>\x0a"
                                                      "\x0a"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x0a"
                                                      "</i\x0a"
                                                      "\x0a"
                                                      "\x00"
                                                      "\xff"
                                                      "t\x00"
                                                      "\x00"
                                                      "\x0a"
                                                      "<\xcd"
                                                      "i\x0a"
                                                      "dk=x><\x11"
                                                      "li value=5>a<<i>y</><li value=5>a<<i>y</b>z/b>z</i>",
                                                      147),
                                          std::string("<av\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "\x00"
                                                      "<>p<h2>\x00"
                                                      "<table>pi<`<>p<h2>\x00"
                                                      "<tab><</a\x0c"
                                                      "\x0c"
                                                      "",
                                                      45)};
  // The last two inputs contain NUL bytes, so they are built with an explicit length; a string
  // made from the bare literal would end at its first NUL. Their literals are split into pieces
  // because a hexadecimal escape takes in every hex digit that follows it: "\x00" joined to "3"
  // would be read as one escape.
  for (const std::string& input : found) expectSafeAndStable(sanitize(input), input);
  EXPECT_EQ(sanitize("<h1>a<table><h2>b</h2></table></h1>"), sanitize(sanitize("<h1>a<table><h2>b</h2></table></h1>")));
}

TEST(Sanitizer, AddressesAreJudgedAsBrowsersReadThem) {
  // The addresses to keep. A colon makes a scheme only when no "/", "?" or "#" comes before it, so
  // "p/q:r" and "?q=a:b" are relative addresses although they contain one. Letter case in the
  // scheme does not matter, and spaces around the address do not change how it is judged.
  for (const std::string_view href :
       {"http://a", "HTTPS://a", "mailto:x@y", "#f", "/p", "p/q:r", "?q=a:b", "//host/x", "", " http://a "}) {
    const std::string input = "<a href=\"" + std::string(href) + "\">x</a>";
    // Asks only that the attribute is there, not how its value is written, because the value may
    // be escaped or otherwise normalised on the way out.
    EXPECT_NE(sanitize(input).find(" href="), std::string::npos) << href;
  }
  for (const std::string_view href : std::initializer_list<std::string_view>{
           "javascript:x", "jav&#x09;ascript:x", "jav&#10;ascript:x", "&#x6a;avascript:x", "java\0script:x"sv,
           "&#0;javascript:x", "\x01javascript:x", " \tjavascript:x", "javascript&colon;x", "JAVASCRIPT:x",
           "vbscript:x", "data:text/html,x", "DaTa:image/png;base64,x", "file:///etc/passwd", "ftp://x", "a:b",
           "java%73cript:x"}) {
    const std::string input = "<a href=\"" + std::string(href) + "\">x</a>";
    // Only the attribute goes. The link element and its text stay, so the reader still sees the
    // words.
    EXPECT_EQ(sanitize(input), "<a>x</a>") << href;
  }
}

// A numeric reference beyond U+10FFFF is U+FFFD however many digits it has: the value never wraps
// around to another character, in text or in an attribute.
TEST(Sanitizer, NumericReferencesAreReadAsBrowsersReadThem) {
  // The large values are chosen so that their low bits spell "A". 0x100000041 is 2^32 + 0x41 and
  // 4294967361 is 2^32 + 65, so a 32-bit counter that wrapped would give "A" for both; the last
  // row does the same to a 64-bit one. 0x110000 is the first value past U+10FFFF, and 0x80000041
  // would turn negative in a signed 32-bit integer. Leading zeros add digits but no value, so
  // "&#x0000000041;" remains "A".
  const struct {
    std::string_view reference, text;
  } cases[] = {
      {"&#x41;", "A"},
      {"&#x0000000041;", "A"},
      {"&#65;", "A"},
      {"&#x110000;", "\uFFFD"},
      {"&#x7FFFFFFF;", "\uFFFD"},
      {"&#x80000041;", "\uFFFD"},
      {"&#x100000041;", "\uFFFD"},
      {"&#4294967361;", "\uFFFD"},
      {"&#x10000000000000000041;", "\uFFFD"},
  };
  // Each row runs twice, once as text and once as an attribute value, because a reference must
  // mean the same in both places.
  for (const auto& [reference, text] : cases) {
    EXPECT_EQ(sanitize("<b>" + std::string(reference) + "</b>"), "<b>" + std::string(text) + "</b>") << reference;
    EXPECT_EQ(sanitize("<b title=\"" + std::string(reference) + "\">x</b>"),
              "<b title=\"" + std::string(text) + "\">x</b>")
        << reference;
  }
}

TEST(Sanitizer, OnlyTheRendersTokenInsertsAFragment) {
  // Two fragments, so the valid indices are 0 and 1. Fragment 0 has a class and a style, which the
  // sanitiser would take off the document's own markup: seeing both in the output proves that the
  // fragment was inserted and not parsed as part of the body.
  const gfm::TrustedHtml trusted{gfm::trustToken(), {R"(<span class="dot" style="color:red"></span>)", "<b>2</b>"}};
  ASSERT_EQ(trusted.token.size(), 32u);
  // A marker names its fragment by index and carries the token, so the order of the fragments in
  // the list above must match the numbers used here.
  const std::string m0 = gfm::trustedMarker(trusted, 0), m1 = gfm::trustedMarker(trusted, 1);
  const auto run = [&](const std::string& html) { return gfm::sanitizeHtml(html, trusted); };
  // In kept text, each marker is its fragment, verbatim.
  EXPECT_EQ(run("<p>a " + m0 + " b " + m1 + m1 + "</p>"),
            R"(<p>a <span class="dot" style="color:red"></span> b <b>2</b><b>2</b></p>)");
  // The marker sits alone inside an element. The fragment's own tags are written as they are and
  // not escaped as the text of the <em>.
  EXPECT_EQ(run("<em>" + m1 + "</em>"), "<em><b>2</b></em>");
  // In an attribute, a dropped element or past the fragments, a marker is dropped.
  EXPECT_EQ(run("<p title=\"" + m0 + "\">x</p>"), R"(<p title="">x</p>)");
  EXPECT_EQ(run("<script>" + m0 + "</script><style>" + m0 + "</style><!--" + m0 + "-->ok"), "ok");
  // Index 2 is one past the last of the two fragments. It must yield nothing rather than read
  // beyond the list.
  EXPECT_EQ(run("<p>" + gfm::trustedMarker(trusted, 2) + "</p>"), "<p></p>");
  // A document that writes the marker characters itself, or a marker with another token, or the
  // token's characters as entities, inserts nothing: the noncharacters become U+FFFD.
  const gfm::TrustedHtml other{gfm::trustToken(), {}};
  // The first forgery has the right form with another token, the second has the brackets and no
  // token. The last two carry the right token and index, and only their brackets, written as
  // character references, keep them from being markers: text that becomes a marker by decoding
  // must not count as one.
  for (const std::string& forged :
       {gfm::trustedMarker(other, 0), std::string("\xEF\xB7\x90") + "0\xEF\xB7\x91",
        "&#xFDD0;" + trusted.token + "0&#xFDD1;", "&#xE000;" + trusted.token + "0&#xE001;"}) {
    const std::string out = run("<p>" + forged + "</p>");
    // "dot" is the class in fragment 0, the one that each of these forgeries asks for.
    EXPECT_EQ(out.find("dot"), std::string::npos) << out;
    // The bytes EF B7 90 are U+FDD0, the character that opens a marker. None may be left in the
    // output, where a later step could take it for one.
    EXPECT_EQ(out.find("\xEF\xB7\x90"), std::string::npos) << out;
  }
  // Private-use characters of the document's own (icon fonts) stay.
  EXPECT_EQ(run("<p>\xEE\x80\x80 icon</p>"), "<p>\xEE\x80\x80 icon</p>");
  // Without a token (the default), no marker and no attribute is trusted.
  EXPECT_EQ(sanitize(std::string("<p>\xEF\xB7\x90") + "0\xEF\xB7\x91</p>"),
            "<p>\xEF\xBF\xBD"
            "0\xEF\xBF\xBD</p>");
  EXPECT_EQ(sanitize(R"(<div data-tolvu-trust="" class="c">x</div>)"), "<div>x</div>");
}

TEST(Sanitizer, TheRenderersOwnElementsKeepTheirAttributes) {
  // No fragments here: this test is about the attribute that marks an element as the renderer's,
  // which needs only the token.
  const gfm::TrustedHtml trusted{gfm::trustToken(), {}};
  // Begins with a space so that it can be put straight after a tag's name, the one position where
  // it counts.
  const std::string mark = " data-tolvu-trust=\"" + trusted.token + "\"";
  const auto run = [&](const std::string& html) { return gfm::sanitizeHtml(html, trusted); };
  // The mark itself is gone from the output. `data-footnotes` comes back without a value, as the
  // renderer wrote it, whereas the document's own valueless attributes are written with ="". The
  // <li> has no mark and keeps its id all the same, because an id is allowed on the document's
  // elements too.
  EXPECT_EQ(run("<section" + mark + " class=\"footnotes\" data-footnotes><ol><li id=\"fn-1\">n</li></ol></section>"),
            R"(<section class="footnotes" data-footnotes><ol><li id="fn-1">n</li></ol></section>)");
  // The same class without the mark is dropped, as the next check but one position later in the
  // tag shows: trust depends on where the mark stands and not only on its value.
  EXPECT_EQ(run("<code" + mark + " class=\"language-js\">x</code>"), R"(<code class="language-js">x</code>)");
  // Only as the first attribute, where the renderer writes it: a tag of the document's that runs
  // on into the renderer's next tag has its own attributes first.
  EXPECT_EQ(run("<code class=\"language-js\"" + mark + ">x</code>"), "<code>x</code>");
  // The <div> tag has no ">" of its own, so the tokenizer reads on: "<h1" becomes the name of an
  // attribute, and the mark after it becomes one more attribute of the <div>. As it is not the
  // first, it trusts nothing, and the style and class go. The id stays because an untrusted
  // element may have one. The </h1> closes nothing and is ignored.
  EXPECT_EQ(run("<div style=\"position:fixed\" class=\"x\"\n\n<h1" + mark + " id=\"x\">x</h1>"),
            "<div id=\"x\">x</div>");
  // Never a handler or an unsafe address, even there; a wrong token trusts nothing.
  EXPECT_EQ(run("<a" + mark + " href=\"javascript:x\" onclick=\"y\" class=\"c\">a</a>"), R"(<a class="c">a</a>)");
  EXPECT_EQ(run("<a data-tolvu-trust=\"" + std::string(32, '0') + "\" class=\"c\">a</a>"), "<a>a</a>");
  // The marker attribute trusts no element that is dropped, nor what is inside a trusted one.
  EXPECT_EQ(run("<script" + mark + ">x</script><div" + mark + "><b class=c>b</b></div>"), "<div><b>b</b></div>");
}

TEST(Sanitizer, HostileNestingStaysBounded) {
  // Deep nesting and piles of unclosed formatting: the parser gets at most the bounds' worth.
  // (What follows an unclosed <svg> or <object> is inside it: the element goes, what it holds stays.)
  for (const auto& [unit, endKept] : {std::pair{"<div>", true},
                                      {"<em><div>", true},
                                      {"<b id=1><i id=2>", true},
                                      {"<li><section>", true},
                                      {"<table><td>", true},
                                      {"<b><div></b>", true},
                                      {"<svg><g>", true},
                                      {"<div><object>", true}}) {
    // 20000 units, so 20000 or 40000 open elements when nothing closes them. The image and the
    // word after them show what becomes of content that follows such a pile.
    std::string html;
    for (int i = 0; i < 20000; ++i) html += unit;
    html += "<img src=x onerror=alert(1)>end";
    const std::string out = sanitize(html);
    // Bites only for the units that contain a <div>; for the others the count is zero, and the two
    // checks below do the work.
    EXPECT_LE(countOf(out, "<div>"), gfm::kMaxNesting) << unit;
    // Compares two truths rather than asserting one, so the table can state for each unit whether
    // the trailing text survives.
    EXPECT_EQ(out.find("end") != std::string::npos, endKept) << unit;
    // Only the independent parse is asked here. Unlike expectSafeAndStable, this does not require
    // that a second pass over the bounded tree gives the same bytes.
    EXPECT_EQ(html_safety::problems(out), std::vector<std::string>{}) << unit;
  }
  // Distinct attributes defeat the parser's limit of three like formatting elements.
  std::string reconstructed;
  // Each <p> closes the paragraph before it, but a <b> left open is opened again in the next one.
  // The ids 0 to 4999 make every <b> distinct, so without a bound paragraph k would hold k of
  // them: 1 + 2 + ... + 5000, about 12.5 million tags from 5000 short pieces.
  for (int i = 0; i < 5000; ++i) reconstructed += "<p><b id=" + std::to_string(i) + ">x";
  // In each of the 5000 paragraphs at most kMaxFormatting elements are reopened, and one more is
  // the paragraph's own <b>. The output thus grows with the length of the input and not with its
  // square.
  EXPECT_LE(countOf(sanitize(reconstructed), "<b "), 5000 * (gfm::kMaxFormatting + 1));
  // A huge attribute, and one never closed.
  const std::string value(1 << 20, 'a');
  // A value of 1 << 20 (1048576) bytes must come through whole: the bounds are on nesting and
  // formatting, not on the length of an attribute.
  EXPECT_EQ(sanitize("<img alt=\"" + value + "\">"), "<img alt=\"" + value + "\" />");
  // The quote never closes, so the input ends inside the tag and the tag, with all it had
  // gathered, is discarded.
  EXPECT_EQ(sanitize("<img alt=\"" + value), "");
  // Ordinary HTML is left whole.
  EXPECT_FALSE(gfm::boundNesting(readFile(std::string(TOLVU_TEST_DATA) + "/golden/nodejs-util.html")));
}

TEST(Sanitizer, PastTheMemoryBudgetTheBodyIsText) {
  // Holds one of each thing the text form has to deal with: a CRLF line end, a control character,
  // a byte that is not valid UTF-8, and a <script> that must be shown and not run.
  const std::string html = "<p>x\r\n<b>\x01\xFF</b><script>alert(1)</script>";
  // The third argument is the memory budget, set at 1 << 16 (65536), which is too little to parse
  // even this short body. No tag is interpreted then: the markup is escaped, CRLF becomes a single
  // newline, and \x01 and \xFF become one U+FFFD each.
  EXPECT_EQ(gfm::sanitizeHtml(html, kNothingTrusted, 1 << 16),
            "&lt;p&gt;x\n&lt;b&gt;\xEF\xBF\xBD\xEF\xBF\xBD&lt;/b&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
  // The fallback must itself be ordinary sanitised HTML: passed through the sanitiser with the
  // usual budget, it comes back unchanged.
  EXPECT_EQ(sanitize(gfm::sanitizeHtml(html, kNothingTrusted, 1 << 16)),
            gfm::sanitizeHtml(html, kNothingTrusted, 1 << 16));
  // The renderer's fragments still come.
  const gfm::TrustedHtml trusted{gfm::trustToken(), {"<i>f</i>"}};
  // Markers are still replaced in the text form, with the fragment verbatim between escaped text.
  // The <b> gets no closing tag, since it was never parsed as an element.
  EXPECT_EQ(gfm::sanitizeHtml("<b>" + gfm::trustedMarker(trusted, 0), trusted, 1 << 16), "&lt;b&gt;<i>f</i>");
}

// ---------------------------------------------------------------------------------------------
// GitHub's parser's HTML, without raw HTML, comes back byte for byte. The ids, classes and data-
// attributes it writes itself (footnotes, code languages) are kept as the renderer keeps them:
// each such element carries the trust attribute here.

// GitHub's HTML of `markdown` with `options` and the extensions named.
std::string cmarkGfm(const std::string& markdown, int options, std::initializer_list<const char*> extensions) {
  // Must come before cmark_find_syntax_extension, which finds only extensions that are registered.
  // Repeated calls do no harm, so each caller may make it.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(options);
  // Attached before any input is fed, because the extensions take part in the parsing itself.
  for (const char* name : extensions) cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  // The renderer is given the parser's list of extensions because the tag filter does its work
  // while HTML is written, not while Markdown is parsed. The list belongs to the parser, so the
  // parser has to outlive this call.
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  // Copied before the buffer is released: cmark allocates the string and leaves it to the caller
  // to free.
  std::string out(html);
  std::free(html);
  // The finished document belongs to the caller, not to the parser, so the two are freed
  // separately.
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

TEST(Sanitizer, GitHubsOwnHtmlComesBackByteForByte) {
  const gfm::TrustedHtml trusted{gfm::trustToken(), {}};
  // Finds tags with at least one class, id, data- or aria- attribute. Group 1 is the element's
  // name and group 2 everything after it up to and including ">", so the replacement below can put
  // the mark between them, as the first attribute: <code class="language-js"> becomes <code
  // data-tolvu-trust="..." class="language-js">. [^<>]* cannot run past the end of a tag here,
  // because cmark escapes both characters in attribute values.
  const std::regex decorated(
      R"(<([a-z][a-z0-9]*)((?: [^<>]*)? (?:class|id|data-[a-z-]+|aria-[a-z-]+)(?:[ =>][^<>]*)?>))");
  const std::string root = TOLVU_TEST_DATA;
  std::vector<std::filesystem::path> files;
  for (const std::string& folder : {root + "/markdown/examples", root + "/../examples", root + "/golden"})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".md") files.push_back(entry.path());
  // Stops the test when the folders hold too few Markdown files, in which case the loop below
  // would prove next to nothing.
  ASSERT_GE(files.size(), 10u);
  std::size_t bytes = 0;
  for (const auto& file : files) {
    // The unsafe option is not given, so the parser puts a fixed comment in the place of raw HTML.
    // The loop below erases that comment from the expected text, as the sanitiser's output cannot
    // contain it.
    std::string expected = cmarkGfm(readFile(file), CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES,
                                    {"table", "strikethrough", "autolink", "tagfilter", "tasklist"});
    // Raw HTML is left out by the parser's safe mode, as a comment the sanitiser drops.
    for (std::size_t at; (at = expected.find("<!-- raw HTML omitted -->")) != std::string::npos;)
      expected.erase(at, 25);
    // Only the sanitiser's input carries the marks. The expected text is left without them, so the
    // comparison also proves that every mark is removed.
    const std::string marked =
        std::regex_replace(expected, decorated, "<$1 data-tolvu-trust=\"" + trusted.token + "\"$2");
    EXPECT_EQ(gfm::sanitizeHtml(marked, trusted), expected) << file;
    bytes += expected.size();
  }
  // A file that could not be read would render to nothing and compare equal. The total shows that
  // a real amount of HTML went through.
  EXPECT_GT(bytes, 100000u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The body is sanitised a stretch at a time, where the parse of the whole body would be back in
// its first state: the result is the whole body's, byte for byte, whatever stays open across
// lines and blocks.

void expectSameAsWhole(const std::string& html, const gfm::TrustedHtml& trusted) {
  // The parse of the whole body serves as the reference, so no expected output has to be written
  // and any input can be tried. What it cannot show is a mistake that both ways share; for that
  // there are the fixed expectations of the tests above. The check does not stop the caller, so
  // long loops have to look at HasFailure() themselves.
  EXPECT_EQ(gfm::sanitizeHtml(html, trusted), gfm::sanitizeHtmlWhole(html, trusted)) << "input: " << html;
}

TEST(SanitizerStretches, SameAsTheWholeBodysParse) {
  // Two fragments, while one case below asks for index 5: a marker past the end must be dropped
  // alike in both ways.
  const gfm::TrustedHtml trusted{gfm::trustToken(), {"<i>f</i>", "<b>g</b>"}};
  const std::string mark = " data-tolvu-trust=\"" + trusted.token + "\"";
  const std::string m0 = gfm::trustedMarker(trusted, 0);
  // Many cases put a line that looks like the start of a new block where the parser is still
  // inside something. In "<p title=\"open\n<p>still in the attribute</p>\n\">x</p>" the second
  // line belongs to an attribute value; a stretch cut before it would turn that value into a
  // paragraph. Others are balanced as written but implicitly close an element, like the <div> in
  // "<p><div>x</div></p>", so matching tags alone do not show that the parser is back in its first
  // state.
  const std::vector<std::string> cases = {
      // What the stretches' own reader writes, and what it leaves to the parser.
      "<p>a <a id=\"x\"></a> <kbd>Ctrl</kbd>+<kbd>C</kbd><br>\n<img src=\"a.png\" alt='it&#39;s' width=20></p>\n",
      "<h2 id=\"s\"" + mark + " class=\"c\" onclick=\"x\">T " + m0 +
          "</h2>\n<p>&amp; &lt; &gt; &quot; ' > \" & x</p>\n",
      "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> a</li>\n<li><input type=text>b</li>\n</ul>\n",
      "<table>\n<thead>\n<tr>\n<th "
      "align=\"left\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>b</td>\n</tr>\n</tbody>\n</table>\n",
      "<table><tr><td>implied body</td></tr></table>\n<p>after</p>\n",
      "<table>\n<tbody>\nstray text\n</tbody>\n</table>\n",
      "<section class=\"footnotes\" data-footnotes" + mark + ">\n<ol>\n<li id=\"fn-1\"" + mark +
          ">n</li>\n</ol>\n</section>\n",
      "<a href=\"javascript:alert(1)\" title=\"t\">x</a> <a href=\"http://a?b=1&amp;c=&#x27;\">y</a>\n",
      "<p>a <!-- c --> b <!-- not -- closed --> <!--> <!---> c</p>\n",
      "<p>x &copy; &#169; &amp &#X27; &ampx</p>\n<p>\x01\r\n\xEF\xB7\x90"
      "0\xEF\xB7\x91 \xEE\x80\x80</p>\n",
      // Unbalanced markup across lines and blocks, and what the tokenizer carries along.
      "<details>\n<summary>s</summary>\n\n<p>one</p>\n<p>two</p>\n</details>\n<p>after</p>\n",
      "<div>\n<p>open to the end</p>\n<p>and more</p>\n",
      "<p>a</p>\n</div>\n<p>b</p>\n</details>\n",
      "<b>\n<p>bold carried</p>\n<p>on</p>\n</b>\n<p>x</p>\n",
      "<p><b>a</p>\n<p>c</b>d</p>\n<p>e</p>\n",
      "<a href=\"x\">\n<div>a</div>\n<a href=\"y\">b</a>\n",
      "<p title=\"open\n<p>still in the attribute</p>\n\">x</p>\n<p>y</p>\n",
      "<!-- open comment\n<p>inside</p>\n--> <p>out</p>\n<p>z</p>\n",
      "<textarea>\n<p>text</p>\n</textarea>\n<p>a</p>\n<title>t\n</title>\n<xmp>\n<b>x</b></xmp>\n",
      "<table>\n<tr><td>a\n<p>b</p>\n</table>\n<p>after</p>\nfoster<table>x<tr><td>y</td></tr></table>\n",
      "<p>a</p>\n<form>\n<p>b</p>\n</form>\n<div><form></div>\n<form><p>c</p></form>\n",
      "<svg>\n<p>x</p>\n</svg>\n<math><mi>\n</math>\n<p>after</p>\n",
      "<pre>\n\nx</pre>\n<listing>\ny</listing>\n<p>a</p>\n",
      "<select>\n<option>a\n</select>\n<p>b</p>\n<plaintext>\n<p>c</p>\n",
      "<ruby>a<rt>b</rt></ruby>\n<marquee><b>x</marquee>\n<p>after</p>\n",
      "<h1>a<h2>b</h2>\n<h3>c<span><h4>d</h4></span></h3>\n<nobr>a<nobr>b\n",
      "<p><table><tr><td>x</td></tr></table></p>\n<li>a<li>b\n<dd>c<dt>d\n",
      "<picture><source srcset=\"a.png 1x\"><img src=\"b.png\"></picture>\n<video>v</video>\n",
      // Balanced as written, but the tree builder closes, moves or drops an element.
      "<p><div>x</div></p>\n",
      "<p><hr></p>\n<p><ul><li>x</li></ul></p>\n<p><table></table></p>\n",
      "<a href=\"x\"><a href=\"y\">b</a></a>\n",
      "<h1><h2>x</h2></h1>\n<h2><span><h3>x</h3></span></h2>\n",
      "<li>x</li>\n<dd>y</dd>\n<ul><div><li>x</li></div></ul>\n<ul><li><div><li>x</li></div></li></ul>\n",
      "<button><button>x</button></button>\n<nobr><nobr>x</nobr></nobr>\n<b><p>x</p></b>\n",
      "<tr><td>x</td></tr>\n<thead>x</thead>\n<table>x</table>\n<table><tbody>&amp;</tbody></table>\n",
      "<table><tbody><tr><td>x</td></tr></tbody></table>\n<table><thead><tr><td><table></table></td></tr></thead></"
      "table>\n",
      "<p><input type=checkbox></p>\n<input type=hidden><input TYPE=CheckBox checked>\n",
      "<a HREF=\"x\" href=\"y\">a</a>\n<img src=\"javascript:x\" alt=x>\n<a href=\"&#x6a;avascript:x\">a</a>\n",
      "<div align=center title='a\"b' id=x class=c>d</div>\n<a href=\" javascript:x\">a</a>\n<details "
      "open>d</details>\n",
      "<span title=a&b>x</span>\n<span title=\"&amp &#38; &; & x\">y</span>\n<q cite=\"javascript:x\">q</q>\n",
      "<br/><br / ><div/>x</div>\n</br>\n</p>\n<p></P>\n<P>x</p >\n<p\n>y</p>\n",
      "<p>" + gfm::trustedMarker(trusted, 0) + gfm::trustedMarker(trusted, 5) + "</p>\n<p>\xEF\xB7\x90" +
          trusted.token + "00\xEF\xB7\x91</p>\n<table>" + m0 + "</table>\n",
      "<!----> <!-- a -- b --> <!---> <!-- a --!> x\n<p>&amp &#38; &; & &#x27; &#X27; &gt</p>\n",
      "<div" + mark +
          " class=c data-x onclick=y href=\"javascript:x\" data-footnotes>t</div>\n<b data-tolvu-trust=x "
          "class=c>b</b>\n",
  };
  // Each case by itself first, so that a difference within one case is reported with the shortest
  // input that shows it, before the pairs are tried.
  for (const std::string& html : cases) expectSameAsWhole(html, trusted);
  // Every case after every other: each leaves the parser in its own state for the next.
  for (const std::string& first : cases)
    for (const std::string& second : cases) expectSameAsWhole(first + second, trusted);
}

TEST(SanitizerStretches, SameAsTheWholeBodysParseOnTheAttacksAndGitHubsHtml) {
  const gfm::TrustedHtml trusted{gfm::trustToken(), {}};
  // Collects every input into one body, which is compared once after the loop.
  std::string joined;
  for (const Attack& attack : attacks()) {
    expectSameAsWhole(attack.input, trusted);
    // The paragraphs on both sides show whether the input is kept apart from its surroundings
    // exactly as in the whole parse: one that leaves an element, a comment or an attribute open
    // must change the paragraph after it in the same way.
    expectSameAsWhole("<p>before</p>\n" + attack.input + "\n<p>after</p>\n", trusted);
    joined += attack.input + "\n\n";
  }
  // One body of all of them: those that leave something open change what follows.
  expectSameAsWhole(joined, trusted);
  // GitHub's parser's HTML of the examples and the specification's, raw HTML passed through.
  const auto unsafeHtml = [](const std::string& markdown) {
    // CMARK_OPT_UNSAFE lets raw HTML through as it was written. The tag filter is left out of the
    // extensions because it would escape tags such as <script> and <textarea>, and these are among
    // those that put the parser in special states.
    return cmarkGfm(markdown, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES,
                    {"table", "strikethrough", "autolink", "tasklist"});
  };
  const std::string root = TOLVU_TEST_DATA;
  // Takes in the .txt files as well, which the reference folder holds. Each file is rendered
  // whole, prose and examples together, so these are also the longest bodies compared here.
  for (const std::string& folder : {root + "/markdown/examples", root + "/../examples", root + "/golden",
                                    root + "/gfm/examples", root + "/gfm/reference"})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".md" || entry.path().extension() == ".txt")
        expectSameAsWhole(unsafeHtml(readFile(entry.path())), trusted);
}

TEST(SanitizerStretches, SameAsTheWholeBodysParseOnRandomMarkup) {
  // Pieces of markup in random order, most of them well formed, some not: what READMEs hold,
  // and what leaves the parser elsewhere than in its first state.
  const gfm::TrustedHtml trusted{gfm::trustToken(), {"<i>f</i>"}};
  // A piece listed more than once is drawn more often, as the newline is. Pieces such as "<p
  // title=\"", "<!--" and "<plaintext>" change how everything after them is read, so a single one
  // early in a body can turn well-formed pieces into attribute, comment or plain text.
  const std::vector<std::string> pieces = {"<p>",
                                           "</p>",
                                           "<div align=\"center\">",
                                           "</div>",
                                           "<details open>",
                                           "</details>",
                                           "<summary>",
                                           "</summary>",
                                           "<a id=\"x\">",
                                           "<a href=\"http://a\">",
                                           "<a href='javascript:x'>",
                                           "</a>",
                                           "<b>",
                                           "</b>",
                                           "<i>",
                                           "</i>",
                                           "<em>",
                                           "</em>",
                                           "<code>",
                                           "</code>",
                                           "<kbd>",
                                           "</kbd>",
                                           "<br>",
                                           "<br />",
                                           "<img src=x alt=\"y\">",
                                           "<hr>",
                                           "<ul>",
                                           "</ul>",
                                           "<ol start=2>",
                                           "</ol>",
                                           "<li>",
                                           "</li>",
                                           "<dl>",
                                           "<dt>",
                                           "<dd>",
                                           "</dl>",
                                           "<h1>",
                                           "</h1>",
                                           "<h2 id=a>",
                                           "</h2>",
                                           "<table>",
                                           "</table>",
                                           "<thead>",
                                           "</thead>",
                                           "<tbody>",
                                           "</tbody>",
                                           "<tr>",
                                           "</tr>",
                                           "<td>",
                                           "</td>",
                                           "<th>",
                                           "</th>",
                                           "<blockquote>",
                                           "</blockquote>",
                                           "<span title=t>",
                                           "</span>",
                                           "<sub>",
                                           "</sub>",
                                           "<!-- c -->",
                                           "<!--",
                                           "-->",
                                           "<script>",
                                           "</script>",
                                           "<textarea>",
                                           "</textarea>",
                                           "<svg>",
                                           "</svg>",
                                           "<form>",
                                           "</form>",
                                           "<pre>",
                                           "</pre>",
                                           "<p title=\"",
                                           "\"",
                                           "'",
                                           "<",
                                           ">",
                                           "&amp;",
                                           "&copy;",
                                           "&",
                                           "text",
                                           "x y",
                                           " ",
                                           "\n",
                                           "\n",
                                           "\n",
                                           "\n\n",
                                           "\t",
                                           "\xC3\xA9",
                                           gfm::trustedMarker(trusted, 0),
                                           "<input type=checkbox checked>",
                                           "<nobr>",
                                           "<button>",
                                           "</button>",
                                           "<marquee>",
                                           "</marquee>",
                                           "<select>",
                                           "<option>",
                                           "<caption>",
                                           "<col>",
                                           "<plaintext>",
                                           "<object>",
                                           "</object>",
                                           "<center>",
                                           "</center>"};
  // A fixed seed, and plain remainders in place of the library's distributions, whose results
  // differ between implementations: every run on every platform makes the same documents, and a
  // failure can be repeated. Both loops below draw from this one sequence, so adding a name, a
  // piece or a draw changes all the documents after it. The slight bias of the remainder does not
  // matter here.
  std::mt19937 random(19);
  // Balanced nestings, which the stretches' own reader takes when the tree builder does too.
  const std::vector<std::string> names = {"p",       "div",        "a href=x",
                                          "a",       "b",          "em",
                                          "code",    "kbd",        "span",
                                          "ul",      "ol",         "li",
                                          "dl",      "dt",         "dd",
                                          "h1",      "h2",         "table",
                                          "thead",   "tbody",      "tr",
                                          "td",      "th",         "details",
                                          "summary", "blockquote", "button",
                                          "nobr",    "pre",        "hr",
                                          "br",      "img src=x",  "input type=checkbox",
                                          "sub",     "section",    "font",
                                          "u"};
  // Appends a random run of elements and text, calling itself for the content of each element. A
  // lambda cannot name itself, so it is passed as its own first argument, and the return type is
  // written out because the recursive call comes before one could be deduced.
  const auto nesting = [&](auto& self, std::string& html, int depth) -> void {
    // From 0 to 3 children, so empty elements such as <td></td> occur as well.
    const int children = static_cast<int>(random() % 4);
    for (int k = 0; k < children; ++k) {
      const std::string& name = names[random() % names.size()];
      // One child in three is text. From depth 7 on all of them are, which ends the recursion:
      // elements nest at most seven deep, at depths 0 to 6.
      if (random() % 3 == 0 || depth > 6) {
        // A newline one time in four, otherwise "t" or a space with equal chance. White space and
        // letters are kept apart because the tree builder treats them differently, inside a table
        // for example.
        html += random() % 4 == 0 ? "\n" : random() % 2 ? "t" : " ";
        continue;
      }
      html += "<" + name + ">";
      self(self, html, depth + 1);
      // Closes with the name alone: "a href=x" gives </a>, and for a name without a space find
      // returns npos, so substr takes all of it. Void elements get a closing tag too, which is
      // balanced as written but not to the parser: it ignores </hr> and reads </br> as another
      // <br>.
      html += "</" + name.substr(0, name.find(' ')) + ">";
      if (random() % 3 == 0) html += "\n";
    }
  };
  // First the balanced documents, of four blocks each. The newline after every block means that a
  // document is never empty, even if all its blocks are.
  for (int document = 0; document < 3000; ++document) {
    std::string html;
    for (int block = 0; block < 4; ++block) {
      // The first argument is the lambda itself, which it needs for its recursion.
      nesting(nesting, html, 0);
      html += "\n";
    }
    expectSameAsWhole(html, trusted);
    // Stops at the first document that differs. The comparison is an EXPECT, so without this the
    // loop would go on and could print thousands of further bodies.
    if (HasFailure()) return;
  }
  // Then documents without any structure, where tags close what was never opened and quotes or
  // comments start anywhere. The first loop rarely leaves the parser in the middle of something;
  // this one does so often.
  for (int document = 0; document < 3000; ++document) {
    std::string html;
    // Between 1 and 60 pieces: short documents keep a failure readable, long ones let an early
    // piece affect many that follow.
    const int length = 1 + static_cast<int>(random() % 60);
    for (int k = 0; k < length; ++k) html += pieces[random() % pieces.size()];
    expectSameAsWhole(html, trusted);
    if (HasFailure()) return;
  }
}
