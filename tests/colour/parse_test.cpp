#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "colour/css_color.h"
#include "test_support.h"

using namespace tolvu;

namespace {

std::optional<CSSColor> parse(std::string_view utf8) { return CSSColor::parse(u16(utf8)); }

using Format = CSSColor::Format;

}  // namespace

TEST(CSSColorParse, HexDigitCounts) {
  const struct {
    std::string_view text;
    bool isColour;
  } cases[] = {
      {"#fff", true}, {"#12a", true}, {"#123", false}, {"#1234", false}, {"#2024", false},
      {"#123456", true}, {"#12345678", true}, {"#12345", false}, {"#1234567", false}, {"#123456789", false},
      {"#", false}, {"", false}, {"   ", false}, {"#ggg", false}, {"##fff", false},
      // Trimming takes tabs and space separators, never line breaks.
      {"# fff", false}, {"  #fff  ", true}, {"\t\u00A0#fff\u3000", true}, {"#fff\n", false}, {"\n#fff", false},
      // Only ASCII digits count; a combining mark makes a digit (or the "#") another character.
      {"#\uFF46\uFF46\uFF46", false}, {"#\uFF11\uFF12a", false}, {"#fff\u0301", false}, {"#\u0301fff", false},
      {"#ff\u0301f", false}};
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.isColour) << '"' << c.text << '"';
}

TEST(CSSColorParse, HexChannelsAlphaAndLetterCase) {
  const struct {
    std::string_view text;
    unsigned r, g, b, a;
    bool uppercase;
  } cases[] = {
      {"#fff", 255, 255, 255, 255, false},    {"#FFF", 255, 255, 255, 255, true},
      {"#fFf", 255, 255, 255, 255, true},     {"#3366FF80", 0x33, 0x66, 0xFF, 0x80, true},
      {"#f0c", 0xFF, 0x00, 0xCC, 0xFF, false}, {"#f0c8", 0xFF, 0x00, 0xCC, 0x88, false},
      {"#123456", 0x12, 0x34, 0x56, 0xFF, false}, {"#aBc", 0xAA, 0xBB, 0xCC, 0xFF, true},
      {"#00000000", 0, 0, 0, 0, false},       {"#12A", 0x11, 0x22, 0xAA, 0xFF, true}};
  for (const auto& c : cases) {
    const auto colour = parse(c.text);
    ASSERT_TRUE(colour) << c.text;
    // Exact quotients n / 255: the byte printed later is the byte written.
    EXPECT_EQ(colour->r, c.r / 255.0) << c.text;
    EXPECT_EQ(colour->g, c.g / 255.0) << c.text;
    EXPECT_EQ(colour->b, c.b / 255.0) << c.text;
    EXPECT_EQ(colour->a, c.a / 255.0) << c.text;
    EXPECT_EQ(colour->format, Format::hex) << c.text;
    EXPECT_EQ(colour->uppercase, c.uppercase) << c.text;
  }
  EXPECT_EQ(parse("#3366FF80")->r, 0.2);
  EXPECT_EQ(parse("#3366FF80")->g, 0.4);
}

TEST(CSSColorParse, FunctionalNotationsReadTolerantly) {
  const double third = 1.0 / 3;
  const struct {
    std::string_view text;
    double r, g, b, a;
    Format format;
    double tolerance;
  } cases[] = {
      // Commas and spaces are interchangeable; names in any case, with or without the a.
      {"rgb(255 0 0)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(255,0,0)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgba(255, 0, 0)", 1, 0, 0, 1, Format::rgb, 0},
      {"RGB(255 0 0)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(10,,20, 30)", 10 / 255.0, 20 / 255.0, 30 / 255.0, 1, Format::rgb, 0},
      {"  rgb(255 0 0)\t", 1, 0, 0, 1, Format::rgb, 0},
      // Alpha after a slash, as a fourth token, or absent.
      {"rgb(255 0 0 / 50%)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255, 0, 0, 0.5)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255 0 0 0.5)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255 0 0/.5)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255 0 0 / none)", 1, 0, 0, 0, Format::rgb, 0},
      {"rgb(255 0 0 /)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(255 0 0 / 0.5 junk)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255 0 0 / 0.5 / 0.1)", 1, 0, 0, 0.5, Format::rgb, 0},
      {"rgb(255 0 0 / 150%)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(255 0 0 / -1)", 1, 0, 0, 0, Format::rgb, 0},
      // Out of range is clamped; numbers are read as strtod reads them.
      {"rgb(300 -20 none)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(100% 50% 0%)", 1, 0.5, 0, 1, Format::rgb, 0},
      {"rgb(0x10 0 0)", 16 / 255.0, 0, 0, 1, Format::rgb, 0},
      {"rgb(nan 0 0)", 0, 0, 0, 1, Format::rgb, 0},
      {"rgb(inf 0 0)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(1e999 0 -1e999)", 1, 0, 0, 1, Format::rgb, 0},
      {"rgb(+85 1e2 2.55e2)", third, 100 / 255.0, 1, 1, Format::rgb, 0},
      // HSL: hue in any unit, saturation and lightness with or without "%".
      {"hsl(120 100% 50%)", 0, 1, 0, 1, Format::hsl, 0},
      {"hsl(120 100 50)", 0, 1, 0, 1, Format::hsl, 0},
      {"hsl(0.5turn 100% 50%)", 0, 1, 1, 1, Format::hsl, 0},
      {"hsl(200grad 100% 50%)", 0, 1, 1, 1, Format::hsl, 0},
      {"hsl(180deg 100% 50%)", 0, 1, 1, 1, Format::hsl, 0},
      {"hsl(3.141592653589793rad 100% 50%)", 0, 1, 1, 1, Format::hsl, 1e-12},
      {"hsl(-120 100% 50%)", 0, 0, 1, 1, Format::hsl, 0},
      {"hsl(240 100% 50%)", 0, 0, 1, 1, Format::hsl, 0},
      {"hsl(600 100% 50%)", 0, 0, 1, 1, Format::hsl, 0},
      {"hsl(220 100% 60%)", 0.2, 0.4667, 1, 1, Format::hsl, 5e-5},
      {"hsl(120 100% 50% / 0.5)", 0, 1, 0, 0.5, Format::hsl, 0},
      {"hsla(120, 100%, 50%, 50%)", 0, 1, 0, 0.5, Format::hsl, 0},
      {"hsl(none none none)", 0, 0, 0, 1, Format::hsl, 0},
      {"hsl(0 100% 150%)", 1, 1, 1, 1, Format::hsl, 0},
      {"hsl(0 300% 50%)", 1, 0, 0, 1, Format::hsl, 0},
      // A hue that is no finite number leaves every channel not a number, and so 0.
      {"hsl(nan 100% 50%)", 0, 0, 0, 1, Format::hsl, 0},
      {"hsl(infdeg 100% 50%)", 0, 0, 0, 1, Format::hsl, 0},
      // Oklch: no gamut mapping, each channel clamped on its own.
      {"oklch(62.8% 0.2577 29.23)", 1, 0, 0.0003, 1, Format::oklch, 1e-4},
      {"oklch(0.7 0.4 150)", 0, 0.839, 0, 1, Format::oklch, 5e-4},
      {"oklch(none none none)", 0, 0, 0, 1, Format::oklch, 0},
      {"OKLCH(1 0 0 / 25%)", 1, 1, 1, 0.25, Format::oklch, 1e-6},
  };
  for (const auto& c : cases) {
    const auto colour = parse(c.text);
    ASSERT_TRUE(colour) << c.text;
    EXPECT_NEAR(colour->r, c.r, c.tolerance) << c.text;
    EXPECT_NEAR(colour->g, c.g, c.tolerance) << c.text;
    EXPECT_NEAR(colour->b, c.b, c.tolerance) << c.text;
    EXPECT_EQ(colour->a, c.a) << c.text;
    EXPECT_EQ(colour->format, c.format) << c.text;
    EXPECT_FALSE(colour->uppercase) << c.text;
  }
}

TEST(CSSColorParse, ChromaPercentageIsOfPointFour) {
  // 0.4 × 40 / 100 is 0.16 give or take the last bit.
  const auto percent = parse("oklch(0.7 40% 200)"), plain = parse("oklch(0.7 0.16 200)");
  ASSERT_TRUE(percent && plain);
  EXPECT_NEAR(percent->g, plain->g, 1e-12);
  EXPECT_NEAR(percent->b, plain->b, 1e-12);
  EXPECT_EQ(percent->css(), plain->css());
  EXPECT_EQ(parse("oklch(62.8% 0.2577 29.23)")->css(), parse("oklch(0.628 0.2577 29.23)")->css());
}

TEST(CSSColorParse, Rejections) {
  const std::string_view cases[] = {
      // Token counts.
      "rgb(255 0 0 0.5 1)", "rgb(255 0)", "rgb(1 2 / 3 4)", "rgb()", "rgb( , ,)", "rgb(/ 1 2 3)", "rgb(1/2/3)",
      // Unreadable tokens: a tab is no separator, units and keywords are lower case only.
      "rgb(1, 2,\t3)", "rgb(1 2 3 / x)", "rgb(1 2 3 / /)", "rgb(a b c)", "rgb(1px 2 3)", "rgb(1 2 3 / NONE)",
      "rgb(1 2 %)", "hsl(50% 100% 50%)", "hsl(90DEG 100% 50%)", "hsl(deg 100% 50%)", "hsl(1e 100% 50%)",
      "oklch(0.5 0.1 1.5Turn)", "rgb(\uFF11 2 3)",
      // Names and parentheses.
      "rgb (1 2 3)", "hwb(0 0% 0%)", "lab(50% 0 0)", "color(srgb 1 0 0)", "red", "transparent", "rgb(1 2 3",
      "rgb(1 2 3) x", "rgb 1 2 3)", "(1 2 3)", "rgb(1 2 3)\n", "xrgb(1 2 3)", "rgbaa(1 2 3)",
      // Line breaks are not trimmed; CR LF is one character but no separator.
      "\nrgb(1 2 3)", "rgb(1 2 3\r\n)"};
  for (const auto text : cases) EXPECT_FALSE(parse(text)) << '"' << text << '"';
}

// A character is a whole grapheme cluster: a separator or parenthesis that carries a mark is none.
TEST(CSSColorParse, SeparatorsAndParenthesesAreWholeCharacters) {
  const struct {
    std::string_view text;
    bool isColour;
  } cases[] = {
      {"rgb(1 2 3 / 0.5 e\u0301)", true},     // non-ASCII in an ignored token is fine
      {"rgb(1 2 3 / 0.5 \u0301)", false},     // space + mark joins the alpha token: "0.5 \u0301"
      {"rgb(1 2 3 / 0.5 x\u0600)", false},    // a prepended mark makes ")" part of a larger character
      {"rgb(\u0301 1 2 3)", false},           // "(" + mark is no "("
      {"rgb(1 2 3 /\u0301 0.5)", false},      // "/" + mark is no slash: five components
      {"rgb(1,\u0301 2 3)", false},           // "," + mark is no comma
      {"o\u212Alch(0.7 0.1 150)", true},      // the Kelvin sign lower-cases to k
      {"\u0130rgb(1 2 3)", false}};
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.isColour) << '"' << c.text << '"';
}

TEST(CSSColorParse, HugeAndOddInputsAreRefusedQuietly) {
  std::u16string longArguments = u"rgb(";
  for (int i = 0; i < 50000; ++i) longArguments += u"1 ";
  longArguments += u')';
  EXPECT_FALSE(CSSColor::parse(longArguments));
  EXPECT_FALSE(CSSColor::parse(std::u16string(100000, u'(') + u")"));
  EXPECT_FALSE(CSSColor::parse(std::u16string(u"rgb(1 2 3\0)", 11)));
  EXPECT_FALSE(CSSColor::parse(u"rgb(1 2 \xD800)"));    // a lone surrogate
  EXPECT_FALSE(CSSColor::parse(u"\xDC00rgb(1 2 3)"));
}
