/*
 * Checks luminance, compositing and equality of colours, and the search that picks colours out of
 * longer text. Search tests mostly go through found, which flattens the hits of CSSColor::all into
 * one string of UTF-16 positions and hex values. A hit has to pass two stages: the pattern, which
 * looks at the neighbouring characters, and then the parser, which may still refuse the candidate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "colour/css_color.h"
#include "test_support.h"

using namespace tolvu;

namespace {

// Format and uppercase keep their defaults, so colours made here differ only in their channels.
CSSColor made(double r, double g, double b, double a = 1) {
  CSSColor colour;
  colour.r = r;
  colour.g = g;
  colour.b = b;
  colour.a = a;
  return colour;
}

// The found colours as "location+length=hex" items, for compact comparisons.
std::string found(std::u16string_view text, std::optional<text::Range> range = std::nullopt) {
  std::string out;
  // Without a range the whole text is searched. Locations count from the start of the text even
  // when a range is given, and no hits leave the string empty.
  for (const auto& [where, colour] : CSSColor::all(text, range)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(where.location) + '+' + std::to_string(where.length) + '=' + u8(colour.hex());
  }
  return out;
}

}  // namespace

TEST(CSSColorLuminance, WcagRelativeLuminance) {
  // Exact equality: the three channel weights must add up to 1 for white with no rounding left
  // over.
  EXPECT_EQ(made(1, 1, 1).luminance(), 1);
  EXPECT_EQ(made(0, 0, 0).luminance(), 0);
  EXPECT_NEAR(CSSColor::parse(u"#3366FF")->luminance(), 0.1743, 5e-5);
  EXPECT_EQ(made(1, 1, 1, 0).luminance(), 1);  // alpha plays no part
  // Channels between 0.03928 and 0.04045 use the sRGB threshold: linear, not the power curve.
  EXPECT_DOUBLE_EQ(made(0.04, 0, 0).luminance(), 0.2126 * 0.04 / 12.92);
}

// Each channel is foreground × alpha + background × (1 − alpha). A translucent background is first
// laid over white: half blue becomes (0.5, 0.5, 1), and half red over that gives (0.75, 0.25,
// 0.5).
TEST(CSSColorOver, SourceOverOntoAnOpaqueBackground) {
  const struct {
    CSSColor foreground, background;
    double r, g, b;
  } cases[] = {
      {made(1, 0, 0, 0.5), made(0, 0, 1), 0.5, 0, 0.5},
      {made(1, 0, 0, 0.5), made(0, 0, 1, 0.5), 0.75, 0.25, 0.5},  // the blue first goes over white
      {made(0.2, 0.4, 0.6), made(0, 0, 1, 0.5), 0.2, 0.4, 0.6},   // opaque: its own channels
      {made(0.2, 0.4, 0.6, 0), made(0, 0, 1, 0.5), 0.5, 0.5, 1},  // invisible: the background over white
      {made(0.2, 0.4, 0.6, 0), made(0, 0, 0, 0), 1, 1, 1},
  };
  for (const auto& c : cases) {
    CSSColor foreground = c.foreground;
    // Set to values other than the defaults, so that the checks below show the result does not
    // inherit them.
    foreground.format = CSSColor::Format::oklch;
    foreground.uppercase = true;
    const CSSColor result = foreground.over(c.background);
    EXPECT_DOUBLE_EQ(result.r, c.r);
    EXPECT_DOUBLE_EQ(result.g, c.g);
    EXPECT_DOUBLE_EQ(result.b, c.b);
    EXPECT_EQ(result.a, 1);
    EXPECT_EQ(result.format, CSSColor::Format::hex);
    EXPECT_FALSE(result.uppercase);
  }
}

TEST(CSSColorEquality, ChannelsNotationAndLetterCase) {
  EXPECT_NE(CSSColor::parse(u"#ffffff"), CSSColor::parse(u"#FFFFFF"));
  EXPECT_NE(CSSColor::parse(u"#fff"), CSSColor::parse(u"#FFF"));
  EXPECT_NE(CSSColor::parse(u"#ffffff"), CSSColor::parse(u"rgb(255 255 255)"));
  EXPECT_EQ(CSSColor::parse(u"rgb(255 0 0 / 50%)"), CSSColor::parse(u"rgb(255 0 0 / 50%)"));
  EXPECT_EQ(CSSColor::parse(u"#fff"), CSSColor::parse(u"#ffffff"));  // same channels, same case
  // Channels compare as floating-point numbers, not as bytes: −0.0 equals 0, and a colour with a
  // channel that is not a number does not equal even itself.
  EXPECT_EQ(made(0, 0, 0), made(-0.0, 0, 0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CSSColor odd = made(nan, 0, 0);
  EXPECT_FALSE(odd == odd);
  EXPECT_NE(made(0, 0, 0, 1), made(0, 0, 0, 0.999));
}

TEST(CSSColorSearch, FindsColoursWithUtf16Ranges) {
  const auto hits = CSSColor::all(u"Use #2F5BEA and rgb(10 20 30 / 50%) here");
  // Must stop the test on failure, because the lines below index into hits.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].first, (text::Range{4, 7}));
  EXPECT_EQ(hits[0].second, CSSColor::parse(u"#2F5BEA"));
  EXPECT_TRUE(hits[0].second.uppercase);
  // "Use " takes 4 units, the hex colour 7 and " and " 5, so the function starts at 16.
  EXPECT_EQ(hits[1].first, (text::Range{16, 19}));
  EXPECT_DOUBLE_EQ(hits[1].second.r, 10 / 255.0);
  EXPECT_DOUBLE_EQ(hits[1].second.g, 20 / 255.0);
  EXPECT_DOUBLE_EQ(hits[1].second.b, 30 / 255.0);
  EXPECT_EQ(hits[1].second.a, 0.5);
  EXPECT_EQ(hits[1].second.format, CSSColor::Format::rgb);
}

// Rows fail at different stages. In "#fff-a" and "a#fff" the neighbouring character rules the
// match out, whereas "#123" is refused by the parser, which takes no short form made of digits
// alone. A refused candidate does not end the search: after "rgb(1 2 3 4 5)" the next colour is
// still found. A letter straight after a closing parenthesis does no harm.
TEST(CSSColorSearch, WhatThePatternAndTheConstructorLetThrough) {
  const struct {
    std::string_view line, found;
  } cases[] = {
      {"#123 and #abc", "9+4=#aabbcc"},
      {"&#123;", ""}, {"##fff", ""}, {"#fff-a", ""}, {"#abcde", ""}, {"#abcdef012", ""}, {"a#fff", ""},
      {"(#fff)", "1+4=#ffffff"}, {"#fff.", "0+4=#ffffff"}, {"#FFF, #fff", "0+4=#FFFFFF 6+4=#ffffff"},
      {"#12345678", "0+9=#12345678"}, {"#2024 #1234567", ""},
      {"RGB(255 0 0) and OKLCH(0.7 0.1 150)", "0+12=#ff0000 17+18=#6fb07d"},
      {"x-rgb(1 2 3) torgb(1 2 3) _hsl(1 2 3)", ""},
      {"rgb(1 2) rgb() rgb(1)", ""},
      {"hsl(120 100% 50%", ""},
      {"rgb(1 2 3 4 5) rgb(0 0 255)", "15+12=#0000ff"},
      {"a rgba(0, 0, 0, 0.5)b", "2+18=#00000080"},
      {"hwb(0 0% 0%) red color(srgb 1 0 0)", ""},
      {"rgb(1 2\n3)", ""},
      {"\xF0\x9F\x8E\xA8 #fff", "3+4=#ffffff"},  // the emoji counts two UTF-16 units
      {"\xC3\xA9#fff", ""},                      // é is a word character
  };
  for (const auto& c : cases) EXPECT_EQ(found(u16(c.line)), c.found) << c.line;
}

TEST(CSSColorSearch, RangesLimitTheSearch) {
  const std::u16string line = u"#111aaa then #222bbb";
  EXPECT_EQ(found(line, text::Range{0, 7}), "0+7=#111aaa");
  EXPECT_EQ(found(line, text::Range{13, 7}), "13+7=#222bbb");
  // The pattern sees nothing outside the range: the "c" after it does not stop the match.
  EXPECT_EQ(found(u"#111aaa then #222bbbc"), "0+7=#111aaa");
  EXPECT_EQ(found(u"#111aaa then #222bbbc", text::Range{13, 7}), "13+7=#222bbb");
  // One unit short, the range holds "#222bb", and five digits are no colour.
  EXPECT_EQ(found(line, text::Range{13, 6}), "");
  EXPECT_EQ(found(line, text::Range{5, 0}), "");
  EXPECT_EQ(found(u""), "");
  EXPECT_EQ(found(u"no colours (here)"), "");
  // A range that does not lie inside the text finds nothing.
  EXPECT_EQ(found(line, text::Range{-1, 5}), "");
  EXPECT_EQ(found(line, text::Range{15, 10}), "");
  // The text has 20 units, so 21 lies beyond its end, and even an empty range there is refused.
  EXPECT_EQ(found(line, text::Range{21, 0}), "");
}

TEST(CSSColorSearch, LongLinesAndManyThreads) {
  std::u16string line;
  for (int i = 0; i < 5000; ++i) line += u"#a1b2c3 rgb(1 2 3 / 0.5) ((( ### ";
  // Two colours in each of 5000 repeats; the "(((" and "###" between them start candidates that
  // come to nothing.
  EXPECT_EQ(CSSColor::all(line).size(), 10000u);
  EXPECT_TRUE(CSSColor::all(std::u16string(200000, u'#')).empty());
  EXPECT_TRUE(CSSColor::all(std::u16string(200000, u'(')).empty());

  // The compiled pattern is shared; every thread must see every match.
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so the captured reference stays
  // valid. Each thread writes only its own element, which needs no lock; t is captured by value
  // because the loop goes on changing it.
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < 200; ++i) counts[t] += CSSColor::all(u"Use #2F5BEA and rgb(10 20 30 / 50%) here").size();
    });
  // Joining comes before reading the counts; each should be 200 searches × 2 hits = 400.
  for (auto& thread : threads) thread.join();
  for (std::size_t count : counts) EXPECT_EQ(count, 400u);
}
