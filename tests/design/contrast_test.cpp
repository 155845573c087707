/*
 * Feeds short lines to the contrast block and compares the HTML it returns, whole for the basic
 * shapes and in extracted pieces for ratios, labels and pass marks. Block output comes through one
 * local helper, while published figures that were rounded are compared with the number from
 * contrastRatio instead. The expected tooltips share one text for 4.5, taken from the default
 * locale before the tests start. The locale test changes that process-wide default, so it has to
 * put it back, or the shared text may no longer match what the block prints.
 */
#include <gtest/gtest.h>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cstdio>
#include <thread>

#include "block_support.h"
#include "design/design_blocks.h"

using namespace tolvu;

namespace {

// The block also receives the real inline Markdown renderer through renderLines, so labels come
// back with their markup and escapes in place.
std::string contrast(std::initializer_list<std::string_view> lines) {
  return renderLines(DesignBlocks::contrast, lines);
}

// Each card or help paragraph ends with its own newline, so `inner` must include it.
std::string wrapped(const std::string& inner) { return "<div class=\"contrast-grid\">\n" + inner + "</div>\n"; }

// 4.5 as the reader's locale writes it (the tooltips follow the locale): "4.5", or "4,5" with a
// decimal comma.
std::string fourAndAHalf() {
  // ICU calls do nothing once the status holds a failure, so it has to start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(icu::Locale::getDefault(), status);
  std::string separator;
  symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
  // If the symbols could not be loaded, the separator can't be relied on, so the plain form with a
  // point is used.
  return U_SUCCESS(status) ? "4" + separator + "5" : "4.5";
}
// Strings at namespace scope are initialised from top to bottom within a file, so this must stay
// above kAllPass, which builds its text from it. It keeps the locale found at program start, even
// if the default changes later.
const std::string k45 = fourAndAHalf();

// The items for a pair that meets all four levels. AA and AAA Large share the minimum of 4.5, so
// only those two depend on the locale; 3 and 7 have no decimals to write.
const std::string kAllPass =
    "<li class=\"pass\" title=\"Needs " + k45 + ":1\">\u2713 AA</li>"
    "<li class=\"pass\" title=\"Needs 3:1\">\u2713 AA Large</li>"
    "<li class=\"pass\" title=\"Needs 7:1\">\u2713 AAA</li>"
    "<li class=\"pass\" title=\"Needs " + k45 + ":1\">\u2713 AAA Large</li>";

// Lines holding only spaces or tabs count as blank: they produce neither a card nor a help
// paragraph, and the outer div is still written.
TEST(Contrast, EmptyBlock) {
  EXPECT_EQ(contrast({}), "<div class=\"contrast-grid\">\n</div>\n");
  EXPECT_EQ(contrast({"", " \t "}), "<div class=\"contrast-grid\">\n</div>\n");
}

// The highest possible ratio: white has luminance 1 and black 0, so (1 + 0.05) / (0 + 0.05) = 21.
// The spaces around the line are dropped, and with no words besides the linking "on" the sample
// falls back to its stock sentence.
TEST(Contrast, WhiteOnBlack) {
  EXPECT_EQ(contrast({"  #FFFFFF on #000000  "}),
            wrapped("<div class=\"contrast-card\" data-k=\"0\"><div class=\"contrast-sample\" "
                    "style=\"color:rgba(255, 255, 255, 1);background:rgba(0, 0, 0, 1)\">"
                    "<span class=\"contrast-big\">Aa</span><span class=\"contrast-label\">The quick brown fox</span>"
                    "</div><div class=\"contrast-info\"><span class=\"contrast-ratio\">21.00:1</span>"
                    "<span class=\"contrast-pair\"><code>#FFFFFF</code> on <code>#000000</code></span>"
                    "<ul class=\"contrast-checks\">" +
                    kAllPass + "</ul></div></div>\n"));
}

// Two notations of one colour give equal luminances, so the ratio is 1, the lowest there is. The
// style attribute uses one common rgba form, while the code elements repeat each colour as it was
// typed.
TEST(Contrast, SameColourTwiceFailsEverything) {
  EXPECT_EQ(contrast({"Ghost: #3366ff on rgb(51 102 255)"}),
            wrapped("<div class=\"contrast-card\" data-k=\"0\"><div class=\"contrast-sample\" "
                    "style=\"color:rgba(51, 102, 255, 1);background:rgba(51, 102, 255, 1)\">"
                    "<span class=\"contrast-big\">Aa</span><span class=\"contrast-label\">Ghost</span>"
                    "</div><div class=\"contrast-info\"><span class=\"contrast-ratio\">1.00:1</span>"
                    "<span class=\"contrast-pair\"><code>#3366ff</code> on <code>rgb(51 102 255)</code></span>"
                    "<ul class=\"contrast-checks\"><li class=\"fail\" title=\"Needs " + k45 + ":1\">\u2715 AA</li>"
                    "<li class=\"fail\" title=\"Needs 3:1\">\u2715 AA Large</li>"
                    "<li class=\"fail\" title=\"Needs 7:1\">\u2715 AAA</li>"
                    "<li class=\"fail\" title=\"Needs " + k45 + ":1\">\u2715 AAA Large</li></ul></div></div>\n"));
}

// Anything short of two readable colours gets the help text with the trimmed line quoted and
// escaped. The name "white" does not count as a colour here, nor does "#12", which has too few
// digits. The blank second line is skipped, so four lines give three paragraphs.
TEST(Contrast, HelpForLinesWithoutTwoColours) {
  EXPECT_EQ(contrast({"Body text", "", "\t#fff on white", "a < b #fff & #12"}),
            wrapped("<p class=\"contrast-help\">Write two colours, text first: <code>Body text</code> \u2192 "
                    "<code>#FFFFFF on #3366FF</code></p>\n"
                    "<p class=\"contrast-help\">Write two colours, text first: <code>#fff on white</code> \u2192 "
                    "<code>#FFFFFF on #3366FF</code></p>\n"
                    "<p class=\"contrast-help\">Write two colours, text first: <code>a &lt; b #fff &amp; #12</code> "
                    "\u2192 <code>#FFFFFF on #3366FF</code></p>\n"));
}

// The checks decide on the unrounded ratio, which is shown cut to two decimals.
TEST(Contrast, LevelBoundaries) {
  // The green with 173.29 has luminance 0.30, so white text gives 1.05 / 0.35 = 3 and black text
  // gives 0.35 / 0.05 = 7. One colour thus hits two limits exactly, and both must count as passed.
  // The neighbours just below a limit must fail although rounding would lift them: 4.4998 would
  // print as 4.50.
  const struct {
    std::string_view line, ratio;
    bool aa, aaLarge, aaa, aaaLarge;
  } cases[] = {
      {"#fff on #006ffb", "4.49", false, true, false, false},                       // 4.4998
      {"#fff on rgb(0 138.54358222483657 0)", "4.50", true, true, false, true},     // exactly 4.5
      {"#fff on rgb(0 173.2939445677564 0)", "3.00", false, true, false, false},    // exactly 3
      {"#fff on #959595", "2.99", false, false, false, false},                      // 2.9953
      {"#000000 on rgb(0 173.2939445677564 0)", "7.00", true, true, true, true},    // exactly 7
      {"#000000 on #009de9", "6.99", true, true, false, true},                      // 6.9994
  };
  for (const auto& c : cases) {
    const std::string html = contrast({c.line});
    // The closing mark includes ":1", so the table can hold the bare number.
    EXPECT_EQ(between(html, "<span class=\"contrast-ratio\">", ":1</span>"), c.ratio) << c.line;
    const std::string checks = between(html, "<ul class=\"contrast-checks\">", "</ul>");
    // The minimum comes in as text rather than a number, so the caller can pass k45 in the
    // locale's spelling.
    const auto item = [](bool passes, std::string_view minimum, std::string_view level) {
      return std::string(passes ? "<li class=\"pass\"" : "<li class=\"fail\"") + " title=\"Needs " +
             std::string(minimum) + ":1\">" + (passes ? "\u2713 " : "\u2715 ") + std::string(level) + "</li>";
    };
    EXPECT_EQ(checks, item(c.aa, k45, "AA") + item(c.aaLarge, "3", "AA Large") + item(c.aaa, "7", "AAA") +
                          item(c.aaaLarge, k45, "AAA Large"))
        << c.line;
  }
}

// Only the tooltip follows the locale; the ratio shown does not. Each thread keeps its own number
// format, made from the default locale on first use, so each locale gets a fresh thread.
TEST(Contrast, TooltipFollowsTheReadersLocale) {
  // Kept for the end of the test: the default locale belongs to the whole process, and k45 was
  // made from this one.
  const icu::Locale before = icu::Locale::getDefault();
  for (const auto& [name, minimum] : {std::pair{"de_DE", "4,5"}, std::pair{"en_US", "4.5"}}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
    std::string html;
    // The join has to come before `html` is read and before the loop sets the next locale, since
    // the thread writes to the string by reference and reads the default locale.
    std::thread([&html] { html = contrast({"#fff on #006ffb"}); }).join();
    EXPECT_NE(html.find(std::string("title=\"Needs ") + minimum + ":1\""), std::string::npos) << name << html;
    EXPECT_NE(html.find(">4.49:1<"), std::string::npos) << name;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

// A translucent background is judged over white, a translucent text over that background; the
// sample paints both as written.
TEST(Contrast, TranslucentColours) {
  // Half-transparent white over white is still white. Black at 0.5 over it gives a mid grey of
  // luminance about 0.214, so the ratio is 1.05 / 0.264, or 3.97 after cutting.
  const std::string both = contrast({"rgba(0, 0, 0, 0.5) on rgb(255 255 255 / 50%)"});
  EXPECT_NE(both.find("style=\"color:rgba(0, 0, 0, 0.5);background:rgba(255, 255, 255, 0.5)\""), std::string::npos)
      << both;
  EXPECT_EQ(between(both, "<span class=\"contrast-ratio\">", "</span>"), "3.97:1");
  // The hex alpha 80 is 128 / 255, about 0.502, yet the style prints 0.5. The ratio uses the finer
  // value: the background over white has luminance about 0.212, and 0.262 / 0.05 gives 5.24.
  const std::string background = contrast({"#000000 on #00000080"});
  EXPECT_NE(background.find("style=\"color:rgba(0, 0, 0, 1);background:rgba(0, 0, 0, 0.5)\""), std::string::npos)
      << background;
  EXPECT_EQ(between(background, "<span class=\"contrast-ratio\">", "</span>"), "5.24:1");
}

// The label is the text before the first colour, less separators and a closing linking word in
// either letter case. In "Body text on:" the colon has to go first, or the "on" would not be last.
// If only separators remain, the stock sentence is used. Text after the second colour never
// reaches the label.
TEST(Contrast, Labels) {
  const struct {
    std::string_view line, label;
  } cases[] = {
      {"#222222 on #fff", "The quick brown fox"},
      {"Body text: #222222 on #fff", "Body text"},
      {"Body text on: #222222 on #fff", "Body text"},
      {"Heading ON #222222 on #fff", "Heading"},
      {"\u2014 | #222222 on #fff", "The quick brown fox"},
      {"Caption #222222 over #fff and more text", "Caption"},
      {"1 < 2 #222222 on #fff", "1 &lt; 2"},
      {"**Body** #222222 on #fff", "<strong>Body</strong>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(between(contrast({c.line}), "<span class=\"contrast-label\">", "</span>"), c.label) << c.line;
  // A third colour on the line is ignored: the pair and the ratio come from the first two.
  const std::string html = contrast({"Caption #222222 over #fff and #000000"});
  EXPECT_EQ(between(html, "<span class=\"contrast-pair\">", "</span>"), "<code>#222222</code> on <code>#fff</code>");
  EXPECT_EQ(between(html, "<span class=\"contrast-ratio\">", "</span>"), "15.90:1");
}

// The data-k number is the zero-based position of the source line, with blank and help lines
// counted. The cards from the third and fifth lines therefore carry 2 and 4, not 0 and 1.
TEST(Contrast, DataKCountsEveryLine) {
  const std::string html = contrast({"", "no colours", "#fff on #000000", " ", "#000000 on #fff"});
  EXPECT_EQ(occurrences(html, "data-k="), 2);
  EXPECT_NE(html.find("<div class=\"contrast-card\" data-k=\"2\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<div class=\"contrast-card\" data-k=\"4\">"), std::string::npos) << html;
}

// Published WCAG 2 figures for well-known pairs. Some publishers cut to two decimals as the
// block does, others round; a rounded figure is compared with the ratio rounded the same way.
TEST(Contrast, PublishedRatios) {
  // The same grey on white appears twice because its ratio is about 4.478: cut it gives 4.47,
  // rounded 4.48. The `rounded` flag picks the comparison that suits the publisher.
  const struct {
    std::string_view text, background, published;
    bool rounded;
  } cases[] = {
      {"#FFFFFF", "#000000", "21.00", false},
      {"#777777", "#FFFFFF", "4.47", false},  // wcag.eu knowledge base: "should not be rounded up"
      {"#777777", "#FFFFFF", "4.48", true},   // W3C WCAG issue 200 ("the actual value appears to be 4.48")
      {"#767676", "#FFFFFF", "4.54", false},  // the lightest grey passing AA on white
      {"#FF0000", "#FFFFFF", "3.99", false},  // MSU Denver colour contrast guidelines
      {"#0000FF", "#FFA500", "4.35", true},   // Deque University colour contrast tips
      {"#FFFFFF", "#800080", "9.42", true},   // Deque
      {"#000000", "#FFFF00", "19.56", true},  // Deque
      {"#008000", "#FF0000", "1.28", true},   // Deque
  };
  for (const auto& c : cases) {
    const auto text = CSSColor::parse(u16(c.text));
    const auto background = CSSColor::parse(u16(c.background));
    // ASSERT ends the test here, so the dereferences below never touch an empty result.
    ASSERT_TRUE(text && background) << c.text << " on " << c.background;
    const double ratio = DesignBlocks::contrastRatio(*text, *background);
    if (c.rounded) {
      // Ratios don't go above 21, so "21.00" and its end mark fit with room to spare.
      char printed[16];
      std::snprintf(printed, sizeof printed, "%.2f", ratio);
      EXPECT_EQ(printed, c.published) << c.text << " on " << c.background;
      continue;
    }
    // Figures that were cut go through the whole block, which also covers the way it prints them.
    const std::string line = std::string(c.text) + " on " + std::string(c.background);
    EXPECT_EQ(between(contrast({line}), "<span class=\"contrast-ratio\">", ":1</span>"), c.published) << line;
  }
}

}  // namespace
