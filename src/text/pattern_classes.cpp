#include "text/pattern_classes.h"

#include <unicode/uchar.h>

namespace tolvu {

namespace text {

// The pattern service builds "\s" as [\p{White_Space}] and "\w" as [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}
// \u200c\u200d]. The same properties are read here one code point at a time: building those sets
// costs a run more than a short document takes to render.
bool isPatternSpace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isPatternWord(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
  if (c == 0x200C || c == 0x200D) return true;
  const auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(code) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isPatternDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace text

}  // namespace tolvu
