/*
 * Runs lines through the palette block and checks the swatches and group headings it writes. A
 * line with a readable colour becomes a swatch, and other lines with text become headings. Full
 * HTML is compared for the basic shapes; the remaining tests cut out one part, such as the caption
 * or the chip's text colour, and walk a table of inputs. Ratios are taken against white and black
 * text, and the better one decides the chip's text colour and grade.
 */
#include <gtest/gtest.h>

#include "block_support.h"
#include "design/design_blocks.h"

using namespace tolvu;

namespace {

// Names and notes pass through the real inline Markdown renderer that renderLines supplies, so
// expected captions contain rendered markup.
std::string palette(std::initializer_list<std::string_view> lines) {
  return renderLines(DesignBlocks::palette, lines);
}

// `inner` has to end each figure or heading with a newline, as the block does.
std::string wrapped(const std::string& inner) { return "<div class=\"palette\">\n" + inner + "</div>\n"; }

// Blank lines are not headings: even a lone tab leaves the outer div empty.
TEST(Palette, EmptyBlock) {
  EXPECT_EQ(palette({}), "<div class=\"palette\">\n</div>\n");
  EXPECT_EQ(palette({"", "   ", "\t"}), "<div class=\"palette\">\n</div>\n");
}

// The name may stand before or after the colour. The chip's text takes whichever of black and
// white contrasts more, hence #000 on white and #fff on black, and the caption lists both ratios
// with white first.
TEST(Palette, WhiteAndBlack) {
  EXPECT_EQ(palette({"White #fff", "#000000 Black"}),
            wrapped("<figure class=\"swatch\" data-k=\"0\"><div class=\"swatch-chip\" "
                    "style=\"background:rgba(255, 255, 255, 1);color:#000\"><span class=\"swatch-sample\">Aa</span>"
                    "<span class=\"swatch-ratio\">21.00:1 AAA</span></div><figcaption><strong>White</strong>"
                    "<code>#fff</code><span class=\"swatch-alt\">rgb(255 255 255)</span><span class=\"swatch-ratios\" "
                    "title=\"Contrast with white and black text\"><span>White 1.00</span><span>Black 21.00</span>"
                    "</span></figcaption></figure>\n"
                    "<figure class=\"swatch\" data-k=\"1\"><div class=\"swatch-chip\" "
                    "style=\"background:rgba(0, 0, 0, 1);color:#fff\"><span class=\"swatch-sample\">Aa</span>"
                    "<span class=\"swatch-ratio\">21.00:1 AAA</span></div><figcaption><strong>Black</strong>"
                    "<code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span><span class=\"swatch-ratios\" "
                    "title=\"Contrast with white and black text\"><span>White 21.00</span><span>Black 1.00</span>"
                    "</span></figcaption></figure>\n"));
}

// Judged as composited over white (ratios of #ff8080), painted with its own alpha.
TEST(Palette, HalfTransparentColour) {
  // Over white the green and blue channels rise to the middle, which gives a luminance of about
  // 0.381. White text then gets 1.05 / 0.431 = 2.43 and black text 0.431 / 0.05 = 8.62, so black
  // is chosen. In the hex notation an alpha of 0.5 becomes 127.5, rounded to 128, or 80. The colon
  // after the name and the dash before the note are dropped.
  EXPECT_EQ(palette({"Veil: rgb(255 0 0 / 50%) \u2014 tinted glass"}),
            wrapped("<figure class=\"swatch\" data-k=\"0\"><div class=\"swatch-chip\" "
                    "style=\"background:rgba(255, 0, 0, 0.5);color:#000\"><span class=\"swatch-sample\">Aa</span>"
                    "<span class=\"swatch-ratio\">8.62:1 AAA</span></div><figcaption><strong>Veil</strong>"
                    "<code>rgb(255 0 0 / 50%)</code><span class=\"swatch-alt\">#ff000080</span>"
                    "<span class=\"swatch-note\">tinted glass</span><span class=\"swatch-ratios\" "
                    "title=\"Contrast with white and black text\"><span>White 2.43</span><span>Black 8.62</span>"
                    "</span></figcaption></figure>\n"));
}

// This red's white and black ratios are the same double.
TEST(Palette, EqualRatiosGoToWhite) {
  // White and black ratios multiply to 21 for an opaque colour, so when equal both are the square
  // root of 21, about 4.58. A tie has to be settled one way, and the chip takes #fff. The
  // fractional red is needed to reach the tie; the style and the hex notation show it rounded to
  // 236, which is ec.
  const std::string html = palette({"rgb(236.46680553300516 0 0)"});
  EXPECT_EQ(between(html, "<span class=\"swatch-ratios\"", "</figcaption>"),
            " title=\"Contrast with white and black text\"><span>White 4.58</span><span>Black 4.58</span></span>");
  EXPECT_NE(html.find("style=\"background:rgba(236, 0, 0, 1);color:#fff\""), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"swatch-alt\">#ec0000</span>"), std::string::npos) << html;
}

// Against white and black text the better ratio is never below the square root of 21 (4.58), so
// the grades below AA only show through the contrast block; here the AAA boundary.
TEST(Palette, BestRatioAndGrade) {
  // `ratio` includes the grade, and `sample` is the chip's text colour. The two values near 7 show
  // that the grade follows the unrounded ratio: 6.9994 prints as 6.99 and stays AA, where rounding
  // would have given 7.00 and AAA.
  const struct {
    std::string_view line, ratio, sample;
  } cases[] = {
      {"rgb(0 173.2939445677564 0)", "7.00:1 AAA", "#000"},  // black ratio exactly 7
      {"#595959", "7.00:1 AAA", "#fff"},                     // 7.0047
      {"#009de9", "6.99:1 AA", "#000"},                      // 6.9994
      {"#2F5BEA", "5.51:1 AA", "#fff"},
      {"#3366FF", "4.68:1 AA", "#fff"},
  };
  for (const auto& c : cases) {
    const std::string html = palette({c.line});
    EXPECT_EQ(between(html, "<span class=\"swatch-ratio\">", "</span>"), c.ratio) << c.line;
    // The leading semicolon ties the match to the style attribute, where the text colour follows
    // the background.
    EXPECT_EQ(between(html, ";color:", "\""), c.sample) << c.line;
  }
}

// Text before the colour is the name and text after it the note, but with nothing before it the
// text after it becomes the name. Separators are trimmed from both sides first, then a closing
// linking word in any letter case, including one that starts with a non-ASCII letter. That order
// explains "Ink: on", where the colon is hidden behind "on" during trimming and so remains in the
// name. "salon" keeps its ending because no space comes before the "on".
TEST(Palette, NamesAndNotes) {
  const struct {
    std::string_view line, caption;  // caption: the figcaption up to the ratios
  } cases[] = {
      {"Primary: #2F5BEA \u2014 buttons and links",
       "<strong>Primary</strong><code>#2F5BEA</code><span class=\"swatch-alt\">rgb(47 91 234)</span>"
       "<span class=\"swatch-note\">buttons and links</span>"},
      {"#2F5BEA", "<code>#2F5BEA</code><span class=\"swatch-alt\">rgb(47 91 234)</span>"},
      {"| #2F5BEA |", "<code>#2F5BEA</code><span class=\"swatch-alt\">rgb(47 91 234)</span>"},
      {"#2F5BEA \u2013 Accent over", "<strong>Accent</strong><code>#2F5BEA</code>"
                                      "<span class=\"swatch-alt\">rgb(47 91 234)</span>"},
      {"Text on #fff", "<strong>Text</strong><code>#fff</code><span class=\"swatch-alt\">rgb(255 255 255)</span>"},
      {"Ink \u00D6VER #000000, shadow ON",
       "<strong>Ink</strong><code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span>"
       "<span class=\"swatch-note\">shadow</span>"},
      // A linking word needs white space before it, and nothing is trimmed after removing it.
      {"Mon #000000 salon",
       "<strong>Mon</strong><code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span>"
       "<span class=\"swatch-note\">salon</span>"},
      {"Ink: on #000000", "<strong>Ink:</strong><code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span>"},
      // Only the first colour makes the swatch; the rest stays in the note.
      {"Pair #000000 with #fff",
       "<strong>Pair</strong><code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span>"
       "<span class=\"swatch-note\">with #fff</span>"},
      // Names and notes are Markdown.
      {"*Brand* blue: #2F5BEA \u2014 see `tokens`",
       "<strong><em>Brand</em> blue</strong><code>#2F5BEA</code><span class=\"swatch-alt\">rgb(47 91 234)</span>"
       "<span class=\"swatch-note\">see <code>tokens</code></span>"},
      {"A < B #000000",
       "<strong>A &lt; B</strong><code>#000000</code><span class=\"swatch-alt\">rgb(0 0 0)</span>"},
  };
  // Stopping at the ratios keeps the table to name, code, alternative notation and note; the
  // ratios have their own tests.
  for (const auto& c : cases)
    EXPECT_EQ(between(palette({c.line}), "<figcaption>", "<span class=\"swatch-ratios\""), c.caption) << c.line;
}

// A colour typed as hex is also shown as rgb(), and a functional notation as lower-case hex, while
// the code element keeps the typed spelling, even "RGBA". Short hex doubles each digit, so #3cf is
// 51 204 255. For hsl(220 100% 60%) the channels are 0.2, 0.4667 and 1, or 51, 119 and 255, which
// gives #3377ff.
TEST(Palette, AlternativeNotation) {
  const struct {
    std::string_view line, code, alternative;
  } cases[] = {
      {"#3366FF", "#3366FF", "rgb(51 102 255)"},
      {"#3366FF80", "#3366FF80", "rgb(51 102 255 / 0.5)"},
      {"#3cf", "#3cf", "rgb(51 204 255)"},
      {"rgb(51 102 255)", "rgb(51 102 255)", "#3366ff"},
      {"RGBA(51, 102, 255, 0.5)", "RGBA(51, 102, 255, 0.5)", "#3366ff80"},
      {"hsl(220 100% 60%)", "hsl(220 100% 60%)", "#3377ff"},
      {"oklch(62.8% 0.2577 29.23)", "oklch(62.8% 0.2577 29.23)", "#ff0000"},
  };
  for (const auto& c : cases) {
    const std::string html = palette({c.line});
    EXPECT_EQ(between(html, "<code>", "</code>"), c.code) << c.line;
    EXPECT_EQ(between(html, "<span class=\"swatch-alt\">", "</span>"), c.alternative) << c.line;
  }
}

// Hashes, dashes, colons and spaces are trimmed from the ends of a heading, but the tab after a
// hash is kept. A line made only of such marks still yields an empty heading instead of vanishing.
// Since G is not a hex digit, "#2F5BEG" is no colour and its whole line turns into a heading, and
// HTML in a heading is escaped.
TEST(Palette, GroupHeadings) {
  EXPECT_EQ(palette({"## Brand colours:", "#:- -:#", "- Greys & <b>", "#\tTabbed", "Primary #2F5BEG"}),
            wrapped("<p class=\"palette-group\">Brand colours</p>\n"
                    "<p class=\"palette-group\"></p>\n"
                    "<p class=\"palette-group\">Greys &amp; &lt;b&gt;</p>\n"
                    "<p class=\"palette-group\">\tTabbed</p>\n"
                    "<p class=\"palette-group\">Primary #2F5BEG</p>\n"));
}

// Blank lines and headings use up numbers too: the two colours are at zero-based positions 2 and
// 5, and only swatches carry the attribute.
TEST(Palette, DataKCountsEveryLine) {
  const std::string html = palette({"", "Brand", "#fff", "  ", "oops #ggg", "#000000"});
  EXPECT_EQ(occurrences(html, "data-k="), 2);
  EXPECT_NE(html.find("<figure class=\"swatch\" data-k=\"2\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<figure class=\"swatch\" data-k=\"5\">"), std::string::npos) << html;
}

}  // namespace
