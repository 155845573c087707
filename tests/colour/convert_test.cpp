/*
 * Checks how a CSSColor prints as css, hex and formatted text, how its channels convert to and
 * from HSL and Oklch, and that printed hex can be read back. Input comes either as CSS text
 * through parsed or as raw channels through made, and results are compared as UTF-8 text or as
 * numbers with a tolerance. Colours hold sRGB channels, so other notations are worked out from
 * those when asked for. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "colour/css_color.h"
#include "test_support.h"
#include "text/numbers.h"

using namespace tolvu;

namespace {

// A failed parse is recorded as a non-fatal failure and a default colour comes back, so the
// calling table loop goes on to its next row. ASSERT_TRUE would not compile here, because it
// returns without a value.
CSSColor parsed(std::string_view utf8) {
  const auto colour = CSSColor::parse(u16(utf8));
  EXPECT_TRUE(colour) << utf8;
  return colour.value_or(CSSColor{});
}

// Writes the fields directly, without the parser's clamping, so a test can hold channels that are
// negative, above 1 or not a number.
CSSColor made(double r, double g, double b, double a = 1, CSSColor::Format format = CSSColor::Format::hex) {
  CSSColor colour;
  colour.r = r;
  colour.g = g;
  colour.b = b;
  colour.a = a;
  colour.format = format;
  return colour;
}

using Format = CSSColor::Format;

}  // namespace

// The three texts differ in what they keep. The css form always has an alpha, rounded to two
// decimals: 80 in hex is 128 / 255 = 0.50196 and prints as 0.5. The hex form rounds each channel
// to a byte, so alpha 0.5 gives 127.5 and then 80. The formatted form keeps the notation but not
// the spelling: 0.5turn becomes 180. Out-of-gamut Oklch input prints changed coordinates, as 40%
// (0.16) does with 0.122, because the channels were clamped on parsing.
TEST(CSSColorFormat, CssHexAndFormattedTexts) {
  const struct {
    std::string_view text, css, hex, formatted;
  } cases[] = {
      {"#3366FF", "rgba(51, 102, 255, 1)", "#3366FF", "#3366FF"},
      {"#3366ff", "rgba(51, 102, 255, 1)", "#3366ff", "#3366ff"},
      {"#3cf", "rgba(51, 204, 255, 1)", "#33ccff", "#33ccff"},  // the short form is not kept
      {"#FA0", "rgba(255, 170, 0, 1)", "#FFAA00", "#FFAA00"},
      {"#3366FF80", "rgba(51, 102, 255, 0.5)", "#3366FF80", "#3366FF80"},
      {"#fff0", "rgba(255, 255, 255, 0)", "#ffffff00", "#ffffff00"},
      {"rgb(255 0 0 / 50%)", "rgba(255, 0, 0, 0.5)", "#ff000080", "rgb(255 0 0 / 0.5)"},
      {"rgba(51, 102, 255, 1)", "rgba(51, 102, 255, 1)", "#3366ff", "rgb(51 102 255)"},
      {"RGB(20% 40% 100% / 50%)", "rgba(51, 102, 255, 0.5)", "#3366ff80", "rgb(51 102 255 / 0.5)"},
      {"rgb(127.5 0.5 0.49)", "rgba(128, 1, 0, 1)", "#800100", "rgb(128 1 0)"},  // halves away from zero
      {"hsl(220 100% 60%)", "rgba(51, 119, 255, 1)", "#3377ff", "hsl(220 100% 60%)"},
      {"hsla(0.5turn, 50%, 50%, .8)", "rgba(64, 191, 191, 0.8)", "#40bfbfcc", "hsl(180 50% 50% / 0.8)"},
      {"oklch(62.8% 0.2577 29.23)", "rgba(255, 0, 0, 1)", "#ff0000", "oklch(0.628 0.258 29.2)"},
      {"oklch(0.7 40% 200 / 0.5)", "rgba(0, 186, 197, 0.5)", "#00bac580", "oklch(0.719 0.122 202.4 / 0.5)"},
      {"oklch(1 0 0)", "rgba(255, 255, 255, 1)", "#ffffff", "oklch(1 0 0)"},
  };
  for (const auto& c : cases) {
    const CSSColor colour = parsed(c.text);
    EXPECT_EQ(u8(colour.css()), c.css) << c.text;
    EXPECT_EQ(u8(colour.hex()), c.hex) << c.text;
    EXPECT_EQ(u8(colour.formatted()), c.formatted) << c.text;
  }
}

// The field is read when the text is made, so changing it on a parsed colour is enough. For
// #3366FF the largest channel is 1 and the smallest 0.2, which gives lightness 0.6 and hue 60 × (4
// + (0.2 − 0.4) / 0.8) = 225.
TEST(CSSColorFormat, FormattedFollowsTheFormatField) {
  CSSColor colour = parsed("#3366FF");
  colour.format = Format::rgb;
  EXPECT_EQ(u8(colour.formatted()), "rgb(51 102 255)");
  colour.format = Format::hsl;
  EXPECT_EQ(u8(colour.formatted()), "hsl(225 100% 60%)");
  EXPECT_EQ(u8(made(1, 0, 0, 1, Format::oklch).formatted()), "oklch(0.628 0.258 29.2)");
  // A hue that rounds up to a full turn prints as 360.
  EXPECT_EQ(u8(made(1, 0, 0.004, 1, Format::hsl).formatted()), "hsl(360 100% 50%)");
  // Grey has no hue of its own; both notations print 0 for it instead of a value born of rounding.
  EXPECT_EQ(u8(made(0.5, 0.5, 0.5, 1, Format::hsl).formatted()), "hsl(0 0% 50%)");
  EXPECT_EQ(u8(made(0.5, 0.5, 0.5, 1, Format::oklch).formatted()), "oklch(0.598 0 0)");
}

// The alpha is rounded to two decimals first and trimmed afterwards: 0.999 becomes "1.00" and then
// "1", 0.004 becomes "0.00" and then "0". Ties fall to the even digit only where the binary value
// is exact, as with 0.125 and 0.375.
TEST(CSSColorFormat, AlphaFiguresTrimTrailingZerosAfterPrintfRounding) {
  const struct {
    double alpha;
    std::string_view shown;  // in css; formatted shows the same after " / " unless opaque
  } cases[] = {{0.5, "0.5"},   {1, "1"},    {0.333333, "0.33"}, {0.999, "1"},  {0.125, "0.12"},  // tie to even
               {0.375, "0.38"}, {0.004, "0"}, {0.005, "0.01"},   {0.1, "0.1"},  {0.0, "0"},
               {0.995, "0.99"}};  // 0.995 is a little below its decimal text
  for (const auto& c : cases) {
    const CSSColor colour = made(1, 0, 0, c.alpha, Format::rgb);
    EXPECT_EQ(u8(colour.css()), "rgba(255, 0, 0, " + std::string(c.shown) + ")") << c.alpha;
    // The suffix depends on the alpha itself, not on its rounded text: 0.999 prints " / 1", while
    // a true 1 prints nothing.
    const std::string suffix = c.alpha < 1 ? " / " + std::string(c.shown) : "";
    EXPECT_EQ(u8(colour.formatted()), "rgb(255 0 0" + suffix + ")") << c.alpha;
  }
  // Alpha 0.004 still shows in hex: 0.004 × 255 rounds to 1.
  EXPECT_EQ(u8(made(1, 0, 0, 0.004).hex()), "#ff000001");
  EXPECT_EQ(u8(made(1, 0, 0, 1).hex()), "#ff0000");
  EXPECT_EQ(u8(made(1, 0, 0, 0.999).hex()), "#ff0000ff");  // translucent, though its byte is 255
}

// When printed, a channel that is not a number counts as 0 and the others are clamped to 0..1, so
// (nan, −3, 7) shows as 0, 0, 255.
TEST(CSSColorFormat, ColoursBuiltByHandNeverBreakTheTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CSSColor odd = made(nan, -3, 7, 1, Format::rgb);
  EXPECT_EQ(u8(odd.css()), "rgba(0, 0, 255, 1)");
  EXPECT_EQ(u8(odd.hex()), "#0000ff");
  EXPECT_EQ(u8(odd.formatted()), "rgb(0 0 255)");
  const CSSColor wild = made(5, -1, 0.5, nan, Format::hsl);
  // Only the presence of a text is required for these two; the exact figures are left open.
  EXPECT_FALSE(wild.formatted().empty());
  EXPECT_FALSE(made(nan, nan, nan, nan, Format::oklch).formatted().empty());
}

TEST(CSSColorConvert, HslAndOklchCoordinates) {
  const auto [h, s, l] = parsed("#3366FF").hsl();
  EXPECT_DOUBLE_EQ(h, 225);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.6);

  const CSSColor grey = made(0.5, 0.5, 0.5);
  EXPECT_EQ(grey.hsl(), std::make_tuple(0.0, 0.0, 0.5));
  const auto [greyL, greyC, greyH] = grey.oklch();
  // The matrix arithmetic may leave a trace of chroma in a grey, hence the tolerance, but the hue
  // must be exactly 0: the angle of such a trace would be arbitrary.
  EXPECT_LT(greyC, 0.0001);
  EXPECT_EQ(greyH, 0);
  EXPECT_NEAR(greyL, 0.5982, 1e-4);

  // Ties between channels go red, then green, then blue.
  EXPECT_DOUBLE_EQ(std::get<0>(made(1, 1, 0).hsl()), 60);
  EXPECT_DOUBLE_EQ(std::get<0>(made(0, 1, 1).hsl()), 180);
  // The red branch gives 60 × (0 − 1) = −60 here, which has to be wrapped to 300.
  EXPECT_DOUBLE_EQ(std::get<0>(made(1, 0, 1).hsl()), 300);
  EXPECT_DOUBLE_EQ(std::get<2>(made(0.8, 0.7, 0.9).hsl()), 0.8);  // above one half: the other formula
  // With maximum 0.9 and minimum 0.7 the saturation is 0.2 / (2 − 0.9 − 0.7) = 0.5; the formula
  // for dark colours would give 0.2 / 1.6 = 0.125.
  EXPECT_DOUBLE_EQ(std::get<1>(made(0.8, 0.7, 0.9).hsl()), 0.5);
}

TEST(CSSColorConvert, FromOklchReducesChromaOnly) {
  const struct {
    double l, c, h;
    std::string_view css, hex;
  } cases[] = {
      {0.7, 0.1, 150, "rgba(111, 176, 125, 1)", "#6fb07d"},  // in gamut as it is
      {0.7, 0.4, 150, "rgba(0, 190, 88, 1)", "#00be58"},     // chroma bisected down
      {1.2, 0, 0, "rgba(255, 255, 255, 1)", "#ffffff"},      // lightness beyond white: clamped
      {-0.2, 0, 0, "rgba(0, 0, 0, 1)", "#000000"},
      {0.5, 5, 30, "", ""},  // far out of gamut: only the bytes of the test below matter
  };
  for (const auto& c : cases) {
    const CSSColor colour = CSSColor::fromOKLCH(c.l, c.c, c.h);
    EXPECT_EQ(colour.a, 1);
    EXPECT_EQ(colour.format, Format::hex);
    EXPECT_FALSE(colour.uppercase);
    // The range must hold for each row, including chroma 5, since the result has to be displayable
    // without further clamping.
    for (double channel : {colour.r, colour.g, colour.b}) {
      EXPECT_GE(channel, 0);
      EXPECT_LE(channel, 1);
    }
    // An empty css marks a row that has no expected text.
    if (c.css.empty()) continue;
    EXPECT_EQ(u8(colour.css()), c.css) << c.l << ' ' << c.c << ' ' << c.h;
    EXPECT_EQ(u8(colour.hex()), c.hex) << c.l << ' ' << c.c << ' ' << c.h;
  }
  // The text constructor clamps the same coordinates channel by channel instead.
  EXPECT_EQ(u8(parsed("oklch(0.7 0.4 150)").css()), "rgba(0, 214, 0, 1)");
  // The reduced colour keeps its hue and lightness (within what bytes can hold).
  const auto [l, c, h] = CSSColor::fromOKLCH(0.7, 0.4, 150).oklch();
  // Clamping channel by channel would miss the hue: it leaves a pure green, whose Oklch hue is
  // near 142.5 and not within 1 of 150.
  EXPECT_NEAR(l, 0.7, 2e-3);
  EXPECT_NEAR(h, 150, 1);
  EXPECT_LT(c, 0.4);
  // Nothing in gamut but grey: the grey itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A chroma that is not a number acts as 0, and a lightness that is not a number gives black.
  EXPECT_EQ(u8(CSSColor::fromOKLCH(0.5, nan, 0).css()), u8(CSSColor::fromOKLCH(0.5, 0, 0).css()));
  EXPECT_EQ(u8(CSSColor::fromOKLCH(nan, 0.1, 0).css()), "rgba(0, 0, 0, 1)");
}

// Figures checked against published values, not against this code: the WCAG contrast ratios that
// accessibility checkers print for these greys and primaries on white, and the sRGB values the
// CSS colour test suite and CSS Color 4's examples give for Oklch colours.
TEST(CSSColorAccuracy, ContrastRatiosOnWhite) {
  const struct {
    std::string_view colour, ratio;
  } cases[] = {{"#777777", "4.48"}, {"#767676", "4.54"}, {"#595959", "7.00"}, {"#000000", "21.00"},
               {"#0000FF", "8.59"}, {"#ffffff", "1.00"}};
  for (const auto& c : cases) {
    const double luminance = parsed(c.colour).luminance();
    // The contrast ratio is (lighter + 0.05) / (darker + 0.05), and white has luminance 1, hence
    // 1.05. Black gives 1.05 / 0.05 = 21.
    EXPECT_EQ(u8(text::fixed(1.05 / (luminance + 0.05), 2)), c.ratio) << c.colour;
  }
  EXPECT_EQ(u8(text::fixed(parsed("#3366FF").luminance(), 4)), "0.1743");
}

// The figures beside the rows are the unrounded values: 32.022% of 255 is 81.66 and prints as 82,
// and a chroma of 44.215% is taken of 0.4, giving 0.17686 and so 0.177.
TEST(CSSColorAccuracy, OklchAgainstPublishedValues) {
  const struct {
    std::string_view oklch, css;
  } toSrgb[] = {
      {"oklch(80% 0.15 160)", "rgba(82, 219, 156, 1)"},   // rgb(32.022% 85.805% 61.147%)
      {"oklch(50% 0.2 0)", "rgba(180, 6, 95, 1)"},        // rgb(70.492% 2.351% 37.073%)
      {"oklch(50% 0.2 270)", "rgba(59, 81, 211, 1)"},     // rgb(23.056% 31.73% 82.628%)
      {"oklch(55% 0.15 345)", "rgba(172, 71, 133, 1)"},   // rgb(67.293% 27.791% 52.28%)
      {"oklch(40.101% 0.12332 21.555)", "rgba(125, 35, 41, 1)"},
      {"oklch(59.686% 0.15619 49.7694)", "rgba(198, 93, 6, 1)"},
      {"oklch(0.65125 0.13138 104.097)", "rgba(157, 147, 24, 1)"},
      {"oklch(0.66016 0.15546 134.231)", "rgba(104, 166, 57, 1)"},
      {"oklch(72.322% 0.12403 247.996)", "rgba(98, 172, 239, 1)"},
  };
  for (const auto& c : toSrgb) EXPECT_EQ(u8(parsed(c.oklch).css()), c.css) << c.oklch;

  const struct {
    std::string_view colour, oklch;
  } fromSrgb[] = {
      {"#ff0000", "oklch(0.628 0.258 29.2)"},   // 0.62796 0.25768 29.234
      {"#00ff00", "oklch(0.866 0.295 142.5)"},  // 0.86644 0.29483 142.495
      {"#0000ff", "oklch(0.452 0.313 264.1)"},  // 0.45201 0.31321 264.052
      {"#008000", "oklch(0.52 0.177 142.5)"},   // 51.975% 44.215% 142.495
      {"#ffffff", "oklch(1 0 0)"},
      {"#000000", "oklch(0 0 0)"},
  };
  for (const auto& c : fromSrgb) {
    CSSColor colour = parsed(c.colour);
    // Hex input sets the hex format, so it must be switched before formatted can show Oklch.
    colour.format = Format::oklch;
    EXPECT_EQ(u8(colour.formatted()), c.oklch) << c.colour;
  }
}

// Whatever hex prints reads back as the same colour text.
TEST(CSSColorRoundTrip, HexReadsBackAsItself) {
  std::uint32_t state = 12345;
  // A fixed seed makes each run test the same colours, so a failure can be repeated. The shift
  // drops the low bits, which have short periods in a generator that wraps at a power of two.
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    // Declarators are evaluated left to right, so the draws have a fixed order; adding or moving
    // one changes the later samples.
    const unsigned r = next() % 256, g = next() % 256, b = next() % 256, a = next() % 256;
    // Hue runs from −360 to 359.9 and share from −10 to 109.9, so wrapping and clamping are
    // exercised too. Dividing by 10.0 moves to double before the subtraction; in unsigned
    // arithmetic it would wrap.
    const double hue = next() % 7200 / 10.0 - 360, share = next() % 1200 / 10.0 - 10;
    const double lightness = next() % 1100 / 1000.0, chroma = next() % 450 / 1000.0;
    // Three decimals are off by at most 0.0005, or 0.13 of a byte step, so the alpha byte
    // survives: 128 / 255 is written 0.502, and 0.502 × 255 rounds back to 128.
    const std::string alpha = u8(text::fixed(a / 255.0, 3));
    std::string sources[] = {
        "rgb(" + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " / " + alpha + ")",
        "hsl(" + std::to_string(hue) + " " + std::to_string(share) + "% 50% / " + alpha + ")",
        "oklch(" + std::to_string(lightness) + " " + std::to_string(chroma) + " " + std::to_string(hue) + ")",
    };
    for (const auto& source : sources) {
      const auto colour = CSSColor::parse(u16(source));
      ASSERT_TRUE(colour) << source;
      for (bool uppercase : {false, true}) {
        CSSColor shown = *colour;
        shown.uppercase = uppercase;
        const std::u16string hex = shown.hex();
        const auto again = CSSColor::parse(hex);
        ASSERT_TRUE(again) << u8(hex) << " from " << source;
        // The texts are compared, not the colours: a channel of 0.25 prints as byte 64 and returns
        // as 64 / 255, and a hex text without letters cannot carry the uppercase flag.
        EXPECT_EQ(again->hex(), hex) << source;
        ++checked;
      }
    }
    const CSSColor mapped = CSSColor::fromOKLCH(lightness, chroma, hue);
    const auto again = CSSColor::parse(mapped.hex());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hex(), mapped.hex());
  }
  // 400 rounds × 3 sources × 2 letter cases; the mapped colours are not counted.
  EXPECT_EQ(checked, 2400);
}
