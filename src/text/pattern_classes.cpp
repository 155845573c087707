#include "text/pattern_classes.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>

namespace text {
namespace {

// The sets the pattern service itself builds for "\s" and "\w", so both agree on every code point.
struct Classes {
  icu::UnicodeSet space;
  icu::UnicodeSet word;
  std::bitset<0x10000> bmpSpace;  // the same for the Basic Multilingual Plane, read without a search
  std::bitset<0x10000> bmpWord;
};

icu::UnicodeSet frozenSet(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "tolvu: character class does not compile (%s)\n", u_errorName(status));
    std::abort();
  }
  set.freeze();
  return set;
}

const Classes& classes() {
  static const Classes* built = [] {
    auto* c = new Classes{frozenSet(u"[\\p{White_Space}]"),
                          frozenSet(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), {}, {}};
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      c->bmpSpace[cp] = c->space.contains(static_cast<UChar32>(cp));
      c->bmpWord[cp] = c->word.contains(static_cast<UChar32>(cp));
    }
    return c;
  }();
  return *built;
}

}  // namespace

bool isPatternSpace(char32_t c) {
  return c < 0x10000 ? classes().bmpSpace[c] : classes().space.contains(static_cast<UChar32>(c));
}

bool isPatternWord(char32_t c) {
  return c < 0x10000 ? classes().bmpWord[c] : classes().word.contains(static_cast<UChar32>(c));
}

bool isPatternDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace text
