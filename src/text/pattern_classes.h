#pragma once

namespace tolvu {

// The character classes of the pattern service, for scanners that must find exactly what a pattern
// finds. Each takes one code point (an unpaired surrogate counts as a code point of its own).
namespace text {

// A character that "." does not match: LF, VT, FF, CR, U+0085, U+2028, U+2029.
inline bool isLineTerminator(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// "\s": the Unicode White_Space property.
bool isPatternSpace(char32_t c);
// "\w": alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ.
bool isPatternWord(char32_t c);
// "\d": decimal digits (general category Nd).
bool isPatternDigit(char32_t c);

}  // namespace text

}  // namespace tolvu
