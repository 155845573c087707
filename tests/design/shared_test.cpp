/*
 * Pins down how the design blocks grade a contrast ratio, print it and clean a name. Tables of
 * literal cases fix the boundaries and the separator rules; cleanedName is then compared with a
 * regular-expression reference over many combined inputs, and run on very long white space.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "design/design_blocks.h"
#include "test_support.h"
#include "text/regex.h"
#include "text/strings.h"

using namespace tolvu;

namespace {

using DesignBlocks::grade;
using DesignBlocks::shownRatio;

// Gives the neighbouring double towards zero, the closest value under a positive threshold:
// below(4.5) must print as 4.49, where rounding to two places would print 4.50.
double below(double x) { return std::nextafter(x, 0.0); }

TEST(ShownRatio, CutNotRounded) {
  const struct {
    double ratio;
    std::string_view shown;
  } cases[] = {{21, "21.00"}, {1, "1.00"},          {4.5, "4.50"},      {below(4.5), "4.49"},
               {4.4999, "4.49"}, {4.478, "4.47"}, {3, "3.00"},        {below(3), "2.99"},
               {7, "7.00"},   {6.999, "6.99"},    {19.556, "19.55"},  {below(21), "20.99"}};
  for (const auto& c : cases) EXPECT_EQ(u8(shownRatio(c.ratio)), c.shown) << c.ratio;
}

TEST(Grade, Boundaries) {
  // Each threshold belongs to the higher grade: exactly 7 is AAA, while the double just under it
  // is AA.
  const struct {
    double ratio;
    std::u16string_view grade;
  } cases[] = {{21, u"AAA"},       {7, u"AAA"},     {below(7), u"AA"},       {4.5, u"AA"},
               {below(4.5), u"AA Large"}, {3, u"AA Large"}, {below(3), u"Fail"}, {1, u"Fail"}};
  for (const auto& c : cases) EXPECT_EQ(grade(c.ratio), c.grade) << c.ratio;
}

TEST(CleanedName, SeparatorsAndLinkingWord) {
  // Trimming comes before the search for the linking word, so " on " is already "on" and stays,
  // having no white space before it.
  const struct {
    std::string_view raw, cleaned;
  } cases[] = {
      {"Primary:", "Primary"},
      {" \t\u2013 Primary \u2014 ", "Primary"},
      {"|, -Primary-, |", "Primary"},
      {"\u00A0Primary\u3000", "Primary"},  // space separators are white space too
      {"a - b", "a - b"},
      {"Text on", "Text"},
      {"Text ON", "Text"},
      {"Text\ton", "Text"},
      {"Text\u00A0on", "Text"},
      {"Text  over:", "Text"},
      {"Ink \u00F6ver", "Ink"},
      {"Ink \u00D6VER", "Ink"},
      {"Text: on", "Text:"},  // nothing is trimmed after the linking word goes
      {"on", "on"},
      {" on ", "on"},
      {"Salon", "Salon"},
      {"Text onward", "Text onward"},
      {"Text on\r", "Text\r"},  // "$" also matches before a final line terminator
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(DesignBlocks::cleanedName(u16(c.raw))), c.cleaned) << '"' << c.raw << '"';
}

// The cleaning as first defined, with the linking word matched by the plain pattern.
std::u16string plainCleanedName(std::u16string_view text) {
  static const text::Regex linkingWord(u"\\s+(on|\u00F6ver|over)$", true);
  // The trim must run first: in "Text  over:" the colon keeps "$" from matching after the word.
  return linkingWord.removeAll(text::trimSpaceAnd(text, u":|\u2013\u2014-,"));
}

TEST(CleanedName, SameAsThePlainPattern) {
  const std::string_view words[] = {"on", "ON", "over", "\u00F6ver", "\u00D6ver", "oN", "one", "no", "ver", ""};
  const std::string_view gaps[] = {"", " ", "  ", "\t", " \t\u00A0", "\u2028", "\r", "x "};
  const std::string_view ends[] = {"", "\r", "\r\n", "\u2028", "\u0085", " :", "\v"};
  // 5 heads, 8 gaps, 10 words and 7 ends make 2800 inputs, near misses such as "Texton" included.
  for (std::string_view head : {"", "Text", "a  b", "on on", "x\r"})
    for (std::string_view gap : gaps)
      for (std::string_view word : words)
        for (std::string_view end : ends) {
          const std::u16string raw = u16(std::string(head) + std::string(gap) + std::string(word) + std::string(end));
          EXPECT_EQ(u8(DesignBlocks::cleanedName(raw)), u8(plainCleanedName(raw))) << '"' << u8(raw) << '"';
        }
}

// A long run of white space inside a name must not cost time quadratic in its length.
TEST(CleanedName, LongWhiteSpaceRun) {
  // The run leads to "bn", so nothing matches; retrying from each space would take about 300000 *
  // 300000 / 2 = 45 billion steps.
  const std::u16string raw = u"a" + std::u16string(300000, u' ') + u"bn";
  EXPECT_EQ(DesignBlocks::cleanedName(raw), raw);
  const std::u16string linked = u"a" + std::u16string(300000, u' ') + u"b" + std::u16string(300000, u'\t') + u"on";
  EXPECT_EQ(DesignBlocks::cleanedName(linked), u"a" + std::u16string(300000, u' ') + u"b");
}

}  // namespace
