/*
 * Holds the text helpers to exact results at their edges: ill-formed UTF-8, clusters of several
 * code points, number limits, escaping and regex groups. Each test calls the helpers directly on
 * literals and shares no state with the others, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/regex.h"
#include "text/strings.h"
#include "text/utf.h"

using namespace tolvu;

TEST(Utf8, StrictFailsAndRepairReplacesEachIllFormedSequence) {
  EXPECT_EQ(text::decodeUtf8Strict("a\xC3\xA9"), std::optional<std::u16string>(u"a\u00E9"));
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  EXPECT_FALSE(text::decodeUtf8Strict("a\xFF" "b"));
  EXPECT_EQ(text::decodeUtf8("a\xFF" "b"), u"a\uFFFDb");
  // A truncated sequence is one maximal subpart: one replacement character.
  EXPECT_EQ(text::decodeUtf8("\xE2\x82" "x"), u"\uFFFDx");
  // The explicit length keeps the NUL and what follows it; a bare literal would end there.
  EXPECT_EQ(text::decodeUtf8(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(text::toUtf8(u"\U0001F600\xD800"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Trim, TabAndSpaceSeparatorsButNoLineBreaks) {
  EXPECT_EQ(text::trim(u"\t \u00A0\u3000 x y \u2003\t"), u"x y");
  EXPECT_EQ(text::trim(u"\nx\r"), u"\nx\r");
  EXPECT_EQ(text::trimWhitespaceAndNewlines(u"\n x\u2028\r "), u"x");
  EXPECT_EQ(text::trimSpaceAnd(u"#:- Title -:#", u"#:-"), u"Title");
}

TEST(Characters, WholeClustersDecidePrefixesAndSuffixes) {
  EXPECT_TRUE(text::hasPrefix(u"> x", u">"));
  EXPECT_FALSE(text::hasPrefix(u">\u0301 x", u">"));  // ">" with a combining accent is another character
  EXPECT_TRUE(text::hasSuffix(u"x$$", u"$$"));
  // U+0600 joins the character after it, so offset 2 falls inside a cluster. The check holds if
  // either the suffix or the boundary is refused.
  EXPECT_FALSE(text::hasSuffix(u"x\u0600$$", u"$$") && text::isCharacterBoundary(u"x\u0600$$", 2));
  // Five UTF-16 units make three characters: e with its accent, a surrogate pair, and a.
  EXPECT_EQ(text::characterCount(u"e\u0301\U0001F600a"), 3u);
  EXPECT_EQ(text::dropFirst(u"```js", 3), u"js");
  EXPECT_EQ(text::dropFirst(u"e\u0301bc", 1), u"bc");
  EXPECT_EQ(text::dropLast(u"ab\U0001F600", 1), u"ab");
  EXPECT_EQ(text::dropLast(u"ab", 5), u"");
}

TEST(CaseAndProperties, FullLowerCaseAndFirstCodePointTests) {
  // U+0130 becomes two code points, so the result can be longer than the input.
  EXPECT_EQ(text::toLower(u"ÜBER GRÖSSE \u0130"), u"über grösse i\u0307");
  EXPECT_EQ(text::toLower(u"ΟΔΟΣ"), u"οδοσ");  // no final-sigma context: each code point alone
  EXPECT_EQ(text::capitalized(u"warning"), u"Warning");
  // U+0D4E is a letter that clusters with the quote after it; the first code point alone decides.
  EXPECT_TRUE(text::isLetter(u"\u0D4E\""));
  EXPECT_TRUE(text::isNumber(u"\u00BD"));
  EXPECT_FALSE(text::isLetter(u"-"));
  EXPECT_EQ(text::hexDigitValue(u'F'), 15);
  EXPECT_EQ(text::hexDigitValue(u'\uFF11'), -1);
}

TEST(Numbers, StrtodGrammarWholeTokenOnly) {
  // strtod itself would skip leading white space and stop before "px", so those tokens must be
  // refused separately. Overflow still counts as a value, infinity.
  const struct { std::u16string_view token; std::optional<double> value; } cases[] = {
      {u"1.5", 1.5}, {u"-2e2", -200}, {u"0x10", 16}, {u".5", 0.5}, {u"1e999", HUGE_VAL},
      {u"", std::nullopt}, {u" 1", std::nullopt}, {u"\t1", std::nullopt}, {u"1 ", std::nullopt},
      {u"1px", std::nullopt}, {u"\uFF11", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(text::parseDouble(c.token), c.value) << u8(c.token);
  EXPECT_TRUE(std::isnan(*text::parseDouble(u"NaN")));
  EXPECT_TRUE(std::isinf(*text::parseDouble(u"-Infinity")));
  EXPECT_EQ(text::parseInteger(u"9223372036854775807"), INT64_MAX);
  // One past the largest value gives no result rather than a clamped one.
  EXPECT_FALSE(text::parseInteger(u"9223372036854775808"));
  EXPECT_EQ(text::parseInteger(u"ff", 16), 255);
  EXPECT_FALSE(text::parseInteger(u"\u0663"));
  // 0.125 is exact in binary, a true tie, and goes to the even digit: 0.12, not 0.13.
  EXPECT_EQ(text::fixed(0.125, 2), u"0.12");
  EXPECT_EQ(text::hexByte(10), u"0A");
  // INT64_MIN has no positive counterpart, so negating it before writing the digits would
  // overflow.
  for (const std::int64_t value : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-1}, std::int64_t{1234567890},
                                   INT64_MAX, INT64_MIN})
    EXPECT_EQ(u8(text::decimal(value)), std::to_string(value));
}

TEST(Escaping, FourEntitiesAmpersandFirst) {
  // Were the ampersand replaced last, the "&" of a fresh "&lt;" would be escaped again. Entities
  // already in the input are escaped like other text.
  EXPECT_EQ(text::escaped(u"a&b<c>\"d'e&amp;"), u"a&amp;b&lt;c&gt;&quot;d'e&amp;amp;");
}

// Long texts are searched many units at a time: a character to escape is found at every offset,
// and units that merely end in the same byte (U+0126, U+803C, a surrogate) are left alone.
TEST(Escaping, EveryOffsetOfALongText) {
  const struct {
    char16_t unit;
    std::u16string_view entity;
  } cases[] = {{u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"},
               {u'\u0126', u"\u0126"}, {u'\u803C', u"\u803C"}, {char16_t{0xD83E}, std::u16string_view(u"\xD83E", 1)}};
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::u16string text(40, u'a'), expected(40, u'a');
      text[at] = c.unit;
      expected.replace(at, 1, c.entity);
      EXPECT_EQ(text::escaped(text), expected) << at;
      // An entity longer than one unit marks a character that needs escaping; for the others the
      // search must run to the end and give the size, 40.
      EXPECT_EQ(text::firstToEscape(text), c.entity.size() > 1 ? at : text.size()) << at;
    }
  }
}

TEST(Regex, Utf16RangesAndAbsentGroups) {
  static const text::Regex pattern(u"(a)|(b)");
  const auto matches = pattern.allMatches(u"\U0001F600ab");
  ASSERT_EQ(matches.size(), 2u);
  // The emoji takes two UTF-16 units, so "a" starts at offset 2, not 1.
  EXPECT_EQ(matches[0].range(), (text::Range{2, 1}));
  // A group that took no part has no range, yet its text reads as empty; only the range tells it
  // from an empty match.
  EXPECT_FALSE(matches[0].range(2));
  EXPECT_EQ(matches[0].group(2), u"");
  EXPECT_EQ(matches[1].group(2), u"b");
  static const text::Regex anchored(u"^x$");
  EXPECT_TRUE(anchored.matchesWhole(u"x"));
  EXPECT_FALSE(anchored.firstMatch(u"x\ny"));  // ^ and $ anchor at the ends of the whole text
  static const text::Regex ci(u"rgb", true);
  EXPECT_EQ(ci.replaceAll(u"RGB rgb", [](const text::Match&) { return std::u16string(u"x"); }), u"x x");
}
