/*
 * Runs lines through the scale block, which turns one colour into eleven steps from light to dark,
 * and checks the HTML. The given colour replaces the step whose target lightness is nearest, and
 * the others are made from it at fixed lightness targets. One test pins the complete markup; the
 * others pull out labels, hex values or the marked base step with small extractors. Those
 * extractors match exact class attributes, so a change in the block's markup has to be followed
 * here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "block_support.h"
#include "colour/css_color.h"
#include "design/design_blocks.h"

using namespace tolvu;

namespace {

// Scale names are rendered as inline Markdown by the renderer that renderLines passes to the
// block.
std::string scale(std::initializer_list<std::string_view> lines) { return renderLines(DesignBlocks::scale, lines); }

// Collects the text after each `open` up to the next `close`, in document order. `open` must not
// be empty, or the search would stop moving forward. If a `close` is missing, the computed length
// is larger than the rest of the string and substr returns everything to the end.
std::vector<std::string> pieces(const std::string& html, std::string_view open, std::string_view close) {
  std::vector<std::string> found;
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + open.size())) {
    const std::size_t from = at + open.size();
    found.push_back(html.substr(from, html.find(close, from) - from));
  }
  return found;
}
// One entry per step, from 50 to 950, so a position in the list stands for a step; with several
// colours their scales follow one another.
std::vector<std::string> hexes(const std::string& html) { return pieces(html, "<span class=\"scale-hex\">", "<"); }
// Finds the first step marked as base and reads the first label behind it. Plain steps have a
// quote straight after "scale-step", so they can't match. The result is empty when there is no
// base, and for several scales only the first one counts.
std::string baseLabel(const std::string& html) {
  const std::size_t base = html.find("scale-step base");
  return base == std::string::npos ? std::string() : between(html.substr(base), "<span class=\"scale-label\">", "<");
}

// The newline belongs to the paragraph, so copies can be joined directly for several lines.
const std::string kHelp =
    "<p class=\"contrast-help\">Write a colour on each line, like <code>Ocean #2F5BEA</code>.</p>\n";

// Blank lines ask for no help, so the outer div has nothing in it.
TEST(Scale, EmptyBlock) {
  EXPECT_EQ(scale({}), "<div class=\"scales\">\n</div>\n");
  EXPECT_EQ(scale({"", "  "}), "<div class=\"scales\">\n</div>\n");
}

// Three ways to lack a colour: no colour at all, a G among the hex digits, and an hsl() without
// its lightness. The text is the same each time because the line is not quoted, and the blank line
// adds nothing.
TEST(Scale, HelpForLinesWithoutColour) {
  EXPECT_EQ(scale({"Ocean", "", "Ocean #2F5BEG", "hsl(220 100%)"}),
            "<div class=\"scales\">\n" + kHelp + kHelp + kHelp + "</div>\n");
}

// Pins the full markup of one scale. In each step the product of the unrounded ratios is 21, a
// quick check when values change: 5.51 and 3.80 give about 20.9 after cutting. The larger one
// picks the text colour and the grade, so step 500 has black text at 5.79, while the base at 600
// turns to white at 5.51. The base shows the input colour itself.
TEST(Scale, OceanBlue) {
  EXPECT_EQ(
      scale({"Ocean #2F5BEA"}),
      "<div class=\"scales\">\n<div class=\"scale\" data-k=\"0\"><p class=\"scale-name\"><strong>Ocean</strong> "
      "<code>#2F5BEA</code></p><div class=\"scale-row\">"
      "<div class=\"scale-step\" style=\"background:rgba(243, 247, 255, 1);color:#000\" title=\"#F3F7FF \u00B7 1.07:1 "
      "with white, 19.53:1 with black\"><span class=\"scale-label\">50</span><span class=\"scale-hex\">#F3F7FF</span>"
      "<span class=\"scale-grade\">AAA 19.53</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(228, 237, 255, 1);color:#000\" title=\"#E4EDFF \u00B7 1.17:1 "
      "with white, 17.86:1 with black\"><span class=\"scale-label\">100</span><span class=\"scale-hex\">#E4EDFF</span>"
      "<span class=\"scale-grade\">AAA 17.86</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(202, 219, 255, 1);color:#000\" title=\"#CADBFF \u00B7 1.39:1 "
      "with white, 15.07:1 with black\"><span class=\"scale-label\">200</span><span class=\"scale-hex\">#CADBFF</span>"
      "<span class=\"scale-grade\">AAA 15.07</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(164, 192, 255, 1);color:#000\" title=\"#A4C0FF \u00B7 1.81:1 "
      "with white, 11.56:1 with black\"><span class=\"scale-label\">300</span><span class=\"scale-hex\">#A4C0FF</span>"
      "<span class=\"scale-grade\">AAA 11.56</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(121, 161, 255, 1);color:#000\" title=\"#79A1FF \u00B7 2.52:1 "
      "with white, 8.33:1 with black\"><span class=\"scale-label\">400</span><span class=\"scale-hex\">#79A1FF</span>"
      "<span class=\"scale-grade\">AAA 8.33</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(80, 127, 253, 1);color:#000\" title=\"#507FFD \u00B7 3.62:1 "
      "with white, 5.79:1 with black\"><span class=\"scale-label\">500</span><span class=\"scale-hex\">#507FFD</span>"
      "<span class=\"scale-grade\">AA 5.79</span></div>"
      "<div class=\"scale-step base\" style=\"background:rgba(47, 91, 234, 1);color:#fff\" title=\"#2F5BEA \u00B7 "
      "5.51:1 with white, 3.80:1 with black\"><span class=\"scale-label\">600</span><span class=\"scale-hex\">#2F5BEA"
      "</span><span class=\"scale-grade\">AA 5.51</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(34, 72, 206, 1);color:#fff\" title=\"#2248CE \u00B7 7.26:1 "
      "with white, 2.89:1 with black\"><span class=\"scale-label\">700</span><span class=\"scale-hex\">#2248CE</span>"
      "<span class=\"scale-grade\">AAA 7.26</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(19, 48, 172, 1);color:#fff\" title=\"#1330AC \u00B7 10.24:1 "
      "with white, 2.05:1 with black\"><span class=\"scale-label\">800</span><span class=\"scale-hex\">#1330AC</span>"
      "<span class=\"scale-grade\">AAA 10.24</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(8, 22, 139, 1);color:#fff\" title=\"#08168B \u00B7 14.00:1 "
      "with white, 1.49:1 with black\"><span class=\"scale-label\">900</span><span class=\"scale-hex\">#08168B</span>"
      "<span class=\"scale-grade\">AAA 14.00</span></div>"
      "<div class=\"scale-step\" style=\"background:rgba(4, 0, 107, 1);color:#fff\" title=\"#04006B \u00B7 17.26:1 "
      "with white, 1.21:1 with black\"><span class=\"scale-label\">950</span><span class=\"scale-hex\">#04006B</span>"
      "<span class=\"scale-grade\">AAA 17.26</span></div>"
      "</div></div>\n</div>\n");
}

// A dark blue, a green and white each give the full set of labels, wherever their base falls. The
// first count leaves the class attribute open so that it takes in base steps as well, 3 times 11;
// the second counts only the bases, one for each scale.
TEST(Scale, ElevenStepsOneBase) {
  const std::string html = scale({"#2F5BEA", "rgb(10 200 30)", "#fff"});
  EXPECT_EQ(pieces(html, "<span class=\"scale-label\">", "<"),
            (std::vector<std::string>{"50", "100", "200", "300", "400", "500", "600", "700", "800", "900", "950",
                                      "50", "100", "200", "300", "400", "500", "600", "700", "800", "900", "950",
                                      "50", "100", "200", "300", "400", "500", "600", "700", "800", "900", "950"}));
  EXPECT_EQ(occurrences(html, "<div class=\"scale-step"), 33);
  EXPECT_EQ(occurrences(html, "<div class=\"scale-step base\""), 3);
}

// The two greys lie exactly midway between two targets (Oklch lightness 0.96 and 0.51).
TEST(Scale, BaseStepIsTheNearestTarget) {
  // For the grey at 0.5999 the distances are 0.0301 to 0.63 and 0.0499 to 0.55, so step 500 wins.
  // On a tie the lighter step wins: 0.96 goes to 50 rather than 100, and 0.51, halfway between
  // 0.55 and 0.47, goes to 600 rather than 700.
  const struct {
    std::string_view colour, base;
  } cases[] = {
      {"#808080", "500"},  // lightness 0.5999: 0.63 is nearer than 0.55
      {"#2F5BEA", "600"},  // 0.5334
      {"#fff", "50"},      {"#000000", "950"},
      {"rgb(241.6166929334767 241.6166929334767 241.6166929334767)", "50"},
      {"rgb(101.92089138028683 101.92089138028683 101.92089138028683)", "600"},
  };
  // The index refers to the first of the two greys, so it must be adjusted if rows are added above
  // it.
  const auto midway = CSSColor::parse(u16(cases[4].colour));
  ASSERT_TRUE(midway);
  // Compared without tolerance on purpose: a lightness off by the last bit would be nearer to one
  // target, and the row would no longer test a tie.
  ASSERT_EQ(std::get<0>(midway->oklch()), 0.96) << "the fixture no longer lies midway";
  for (const auto& c : cases) EXPECT_EQ(baseLabel(scale({c.colour})), c.base) << c.colour;
}

// Chroma 0 stays 0, so every step of white and black is a neutral grey; the base keeps the colour.
TEST(Scale, WhiteAndBlackGiveGreys) {
  // The two lists differ only at their ends. White takes the place of step 50 and black that of
  // step 950, while every other step comes from its target lightness and so is the same in both.
  EXPECT_EQ(hexes(scale({"#fff"})), (std::vector<std::string>{"#ffffff", "#ededed", "#dbdbdb", "#c1c1c1", "#a4a4a4",
                                                               "#898989", "#717171", "#5b5b5b", "#454545", "#303030",
                                                               "#1f1f1f"}));
  EXPECT_EQ(hexes(scale({"#000000"})), (std::vector<std::string>{"#f7f7f7", "#ededed", "#dbdbdb", "#c1c1c1", "#a4a4a4",
                                                               "#898989", "#717171", "#5b5b5b", "#454545", "#303030",
                                                               "#000000"}));
}

// One capital letter in the typed hex is enough to make all steps upper case, as the mixed
// "#2f5bEa" shows. A colour written as rgb() has no hex letters to follow and gives lower case.
TEST(Scale, HexInTheLetterCaseOfTheColour) {
  const std::vector<std::string> lower{"#f3f7ff", "#e4edff", "#cadbff", "#a4c0ff", "#79a1ff", "#507ffd",
                                       "#2f5bea", "#2248ce", "#1330ac", "#08168b", "#04006b"};
  std::vector<std::string> upper = lower;
  // The hash and the digits pass through toupper unchanged. The cast to unsigned char is needed
  // because toupper is undefined for negative values, which a plain char may hold.
  for (auto& hex : upper)
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hexes(scale({"#2f5bea"})), lower);
  EXPECT_EQ(hexes(scale({"rgb(47 91 234)"})), lower);
  EXPECT_EQ(hexes(scale({"#2F5BEA"})), upper);
  EXPECT_EQ(hexes(scale({"#2f5bEa"})), upper);
}

// The scale of a translucent colour starts from its composite over white and is opaque throughout.
TEST(Scale, HalfTransparentColour) {
  // The alpha is 128 / 255, so red becomes 47 * 0.502 + 255 * 0.498, about 150.6, and rounds to
  // 151, or 97. The composite is lighter than the solid blue, which moves the base from 600 to
  // 400. The code element still shows the colour as typed, with its alpha.
  const std::string html = scale({"Glass #2F5BEA80"});
  EXPECT_EQ(between(html, "<code>", "</code>"), "#2F5BEA80");
  EXPECT_EQ(baseLabel(html), "400");
  EXPECT_NE(html.find("<div class=\"scale-step base\" style=\"background:rgba(151, 173, 244, 1);color:#000\" "
                      "title=\"#97ADF4 \u00B7 2.19:1 with white, 9.57:1 with black\">"),
            std::string::npos)
      << html;
  // Counts the steps whose background ends with alpha 1: all eleven, so no step inherits the
  // transparency.
  EXPECT_EQ(occurrences(html, ", 1);color:"), 11);
}

// The text before the colour gives the name, or the text after it when there is none before.
// Dashes, colons and closing linking words are dropped as in the palette, so "Ocean on" and "Ocean
// over" both become "Ocean". A second colour does not appear in the name, and without any text the
// strong element is left out.
TEST(Scale, Names) {
  const struct {
    std::string_view line, name;
  } cases[] = {
      {"#2F5BEA", "<code>#2F5BEA</code>"},
      {"#2F5BEA \u2014 Ocean", "<strong>Ocean</strong> <code>#2F5BEA</code>"},
      {"Ocean on #2F5BEA over", "<strong>Ocean</strong> <code>#2F5BEA</code>"},
      {"#2F5BEA Ocean over", "<strong>Ocean</strong> <code>#2F5BEA</code>"},
      {"Sea & sky: #2F5BEA #fff", "<strong>Sea &amp; sky</strong> <code>#2F5BEA</code>"},
      {"#2F5BEA _Ocean_", "<strong><em>Ocean</em></strong> <code>#2F5BEA</code>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(between(scale({c.line}), "<p class=\"scale-name\">", "</p>"), c.name) << c.line;
}

// Numbers are zero-based line positions, and blank lines and the line answered with help take one
// each. The help paragraph itself has no data-k, so only two are found.
TEST(Scale, DataKCountsEveryLine) {
  const std::string html = scale({"", "no colour", "#fff", "", "#000000"});
  EXPECT_EQ(occurrences(html, "data-k="), 2);
  EXPECT_NE(html.find("<div class=\"scale\" data-k=\"2\">"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"scale\" data-k=\"4\">"), std::string::npos);
}

}  // namespace
