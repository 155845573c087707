// Contrast figures, grades and name cleaning, shared by the palette, contrast and scale blocks.
#include <algorithm>
#include <cmath>

#include "design/design_blocks.h"
#include "text/numbers.h"
#include "text/regex.h"
#include "text/strings.h"
#include "text/pattern_classes.h"

namespace tolvu {

namespace DesignBlocks {
namespace {

// Only a text ending in "n" or "r" can end in a linking word, or one ending in a line terminator,
// since "$" also matches just before a terminator that ends the text.
bool mayEndInLinkingWord(std::u16string_view text) {
  if (text.empty()) return false;
  const char16_t last = text.back();
  return last == u'n' || last == u'N' || last == u'r' || last == u'R' || text::isLineTerminator(last);
}

}  // namespace

CSSColor opaque(const CSSColor& colour) { return colour.a >= 1 ? colour : colour.over(kWhite); }

double contrastRatio(const CSSColor& text, const CSSColor& background) {
  const double textLuminance = text.over(background).luminance();
  const double backgroundLuminance = background.luminance();
  return (std::max(textLuminance, backgroundLuminance) + 0.05) /
         (std::min(textLuminance, backgroundLuminance) + 0.05);
}

// Cut, not round: 4.499 must show as 4.49, so a failing pair never prints 4.50.
std::u16string shownRatio(double ratio) { return text::fixed(std::floor(ratio * 100) / 100, 2); }

std::u16string_view grade(double ratio) {
  if (ratio >= 7) return u"AAA";
  if (ratio >= 4.5) return u"AA";
  if (ratio >= 3) return u"AA Large";
  return u"Fail";
}

std::u16string cleanedName(std::u16string_view text) {
  // Separators people write between a name, its colour and a note: "Primary: #2F5BEA — buttons".
  const std::u16string_view cut = text::trimSpaceAnd(text, u":|\u2013\u2014-,");
  if (!mayEndInLinkingWord(cut)) return std::u16string(cut);
  // "Text on #fff" and "White over #000000": the linking word belongs to neither name nor colour.
  // The match is that of "\s+(on|över|over)$". Starting it only where a run of white space starts
  // finds the same match without retrying every position of a long run (quadratic in its length).
  static constinit const text::FixedPattern linkingWord(u"(?<!\\s)\\s+(on|\u00F6ver|over)$", true);
  return linkingWord->removeAll(cut);
}

}  // namespace DesignBlocks

}  // namespace tolvu
