// The linear scanners against the pattern service: the same matches, extents and group ranges on
// random lines made of each construct's delimiters and the characters where the classes of the
// pattern service are easy to get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "markdown/matchers.h"
#include "markdown/renderer.h"
#include "text/pattern_classes.h"
#include "text/regex.h"

using namespace tolvu;

namespace {

using MarkdownRenderer::InlinePattern;

// Non-ASCII units as \uXXXX, so a failing line can be pasted back into a test.
std::string readable(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

std::string describe(const std::vector<text::Match>& matches) {
  std::string out;
  for (const text::Match& match : matches) {
    out += "[";
    for (std::size_t g = 0; g <= match.groupCount(); ++g) {
      const auto range = match.range(g);
      out += range ? std::to_string(range->location) + "+" + std::to_string(range->length) : "-";
      out += g < match.groupCount() ? " " : "]";
    }
  }
  return out;
}

// Empty when both find the same; otherwise what each found.
std::string difference(const InlinePattern& pattern, std::u16string_view line) {
  const std::string expected = describe(MarkdownRenderer::cachedRegex(pattern.pattern).allMatches(line));
  const std::string found = describe(MarkdownRenderer::scannedMatches(pattern, line));
  if (found == expected) return {};
  return "line \"" + readable(line) + "\": pattern service " + expected + ", scanner " + found;
}

// Characters where "." and the classes "\s" and "\w" are easy to get wrong: white space of every
// kind, line terminators, a non-BMP letter (two units, one word character), a non-BMP symbol, a
// combining mark, joiners, non-ASCII digits, unpaired surrogates and the placeholder marker.
const std::vector<std::u16string> kTroublemakers = {
    u" ",          u"\t",         u"\u00A0",     u"\u3000",     u"\u2003",     u"\n",
    u"\r",         u"\r\n",       u"\u000B",     u"\u000C",     u"\u0085",     u"\u2028",
    u"\u2029",     u"\U0001D400", u"\U0001F600", u"\u0301",     u"\u200D",     u"\u0663",
    std::u16string(1, char16_t{0xD83D}),       std::u16string(1, char16_t{0xDE00}),
    u"\u001A",     u"\u001A0\u001A", u"\\",       u"a",          u"Z",          u"1",
    u"\u00E9",     u".",          u"\u011A"};  // U+011A ends in the marker's byte

struct Construct {
  const InlinePattern& pattern;
  std::vector<std::u16string> pieces;  // the construct's own delimiters and words, drawn most often
};

const std::vector<Construct>& constructs() {
  using namespace MarkdownRenderer;
  static const std::vector<Construct> all = {
      {kCodeSpan, {u"`", u"``", u"```", u"a", u"b c", u" "}},
      {kBackslashEscape, {u"\\", u"\\\\", u"*", u"$", u"a", u"-", u"<", u"!", u"|"}},
      {kDisplayMath, {u"$", u"$$", u"$$$", u"a", u" ", u"\\"}},
      {kInlineMath, {u"$", u"$$", u"a", u" ", u"\\", u"1", u"_"}},
      {kAutolink, {u"<", u">", u"http://", u"https://", u"http", u"s", u"://", u"a.b", u" "}},
      {kImage, {u"!", u"![", u"[", u"]", u"](", u"(", u")", u"<", u">", u"\"", u" ", u"a", u"u.png", u"\"t\""}},
      {kLink, {u"[", u"]", u"](", u"(", u")", u"<", u">", u"\"", u" ", u"a", u"u", u"\"t\"", u"!"}},
      {kBareAddress, {u"http://", u"https://", u"http", u"s", u"://", u"a", u".", u",", u")", u"]", u"'", u"\"",
                      u"=", u"/", u"<", u" ", u":", u";", u"_"}},
      {kStrong, {u"*", u"**", u"_", u"__", u"a", u" ", u"***"}},
      {kEmphasisAsterisk, {u"*", u"**", u"a", u" ", u"_", u"."}},
      {kEmphasisUnderscore, {u"_", u"__", u"a", u" ", u"*", u"."}},
      {kStrikethrough, {u"~", u"~~", u"a", u" ", u"~~~"}},
      {kPlaceholder, {u"\u001A", u"0", u"12", u"\u0663", u"\U0001D7CE", u"a", u"\u001A3\u001A"}},
  };
  return all;
}

// A random line of up to `maxPieces` pieces, three in four from the construct's own.
std::u16string randomLine(std::mt19937& random, const Construct& construct, std::size_t maxPieces) {
  std::uniform_int_distribution<std::size_t> count(0, maxPieces);
  std::uniform_int_distribution<int> own(0, 3);
  std::u16string line;
  for (std::size_t n = count(random); n > 0; --n) {
    const auto& pieces = own(random) != 0 ? construct.pieces : kTroublemakers;
    line += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
  }
  return line;
}

// The random lines below compare group counts too, so a wrong count in the table shows there.
TEST(LinearMatchers, EveryInlinePatternIsTested) {
  for (const InlinePattern* pattern : MarkdownRenderer::inlinePatterns())
    EXPECT_TRUE(std::any_of(constructs().begin(), constructs().end(),
                            [&](const Construct& construct) { return &construct.pattern == pattern; }))
        << readable(pattern->pattern);
}

TEST(LinearMatchers, AgreeWithThePatternServiceOnRandomLines) {
  std::mt19937 random(20240611);
  for (const Construct& construct : constructs()) {
    int failures = 0;
    for (int i = 0; i < 6000 && failures < 5; ++i) {
      const std::u16string line = randomLine(random, construct, i % 10 == 0 ? 60 : 14);
      const std::string diff = difference(construct.pattern, line);
      if (!diff.empty()) ++failures;
      EXPECT_EQ(diff, "") << readable(construct.pattern.pattern);
    }
  }
}

TEST(LinearMatchers, AgreeOnLinesOfOpenersThatNeverClose) {
  const std::u16string units[] = {u"`",     u"``a```b`", u"<http://", u"![a](", u"[a](b",   u"[a](<b> \"t",
                                  u"**a ",  u"__a ",     u"*a ",      u"_a ",   u"~~a ",    u"*",
                                  u"_",     u"~",        u"**a**b ",  u"[[a]](", u"$",      u"$$a ",
                                  u"$a ",   u"\\",      u"http://a.", u"\u001A1"};
  for (const Construct& construct : constructs()) {
    for (const std::u16string& unit : units) {
      std::u16string line;
      while (line.size() < 400) line += unit;
      EXPECT_EQ(difference(construct.pattern, line), "") << readable(construct.pattern.pattern);
    }
  }
}

// Every code point (unpaired surrogates included), each followed by "!", which is in none of the
// classes: the scanners' classes must be the pattern service's on all of them.
TEST(PatternClasses, EqualThePatternServiceOnEveryCodePoint) {
  std::u16string text;
  std::vector<char32_t> at;  // the code point at each unit offset, 0 where "!" or a low half stands
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    at.push_back(c);
    if (c < 0x10000) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      at.push_back(0);
    }
    text.push_back(u'!');
    at.push_back(0);
  }
  const auto matchedAt = [&](std::u16string_view pattern) {
    std::vector<bool> hit(text.size(), false);
    text::Regex(pattern).forEachMatch(text, [&](const text::Match& match) {
      hit[static_cast<std::size_t>(match.range()->location)] = true;
      return true;
    });
    return hit;
  };
  const std::vector<bool> space = matchedAt(uR"(\s)"), word = matchedAt(uR"(\w)"), any = matchedAt(u"."),
                          digit = matchedAt(uR"(\d)");
  int wrong = 0;
  for (std::size_t i = 0; i < text.size() && wrong < 10; ++i) {
    if (text[i] == u'!' || (i > 0 && at[i] == 0)) continue;
    const char32_t c = at[i];
    const bool agrees = text::isPatternSpace(c) == space[i] && text::isPatternWord(c) == word[i] &&
                        text::isLineTerminator(c) == !any[i] && text::isPatternDigit(c) == digit[i];
    if (!agrees) ++wrong;
    EXPECT_TRUE(agrees) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
