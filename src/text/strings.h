#pragma once
// Text services the renderer relies on: trimming, literal replace and split, whole-character
// (extended grapheme cluster) operations, case mapping and character tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvu {

namespace text {

// Tab or a space separator (general category Zs); never a line break.
bool isHorizontalSpace(char32_t c);

// The text without leading and trailing tabs and Zs characters. Inline, with ASCII answered
// here: trim runs on every line, often several times.
inline std::u16string_view trim(std::u16string_view text) {
  const auto isSpace = [](char16_t c) { return c < 0x80 ? c == u' ' || c == u'\t' : isHorizontalSpace(c); };
  std::size_t start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}
// The text without leading and trailing horizontal space and line breaks.
std::u16string_view trimWhitespaceAndNewlines(std::u16string_view text);
// The text with leading and trailing horizontal space and any of `extra` removed.
std::u16string_view trimSpaceAnd(std::u16string_view text, std::u16string_view extra);
// The text without its leading U+0020 characters.
std::u16string_view dropLeadingSpaces(std::u16string_view text);

// Every occurrence of `from` (not empty) replaced by `to`, left to right without overlap.
std::u16string replaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to);
// The pieces between occurrences of `separator` (not empty), empty pieces kept.
std::vector<std::u16string> split(std::u16string_view text, std::u16string_view separator);

// Whole characters (extended grapheme clusters), in order.
std::vector<std::u16string_view> characters(std::u16string_view text);
std::size_t characterCount(std::u16string_view text);
// True when `offset` (UTF-16) lies on a character boundary of `text`.
bool isCharacterBoundary(std::u16string_view text, std::size_t offset);
// Prefix and suffix tests on whole characters: ">" is no prefix of ">" + a combining mark.
// hasPrefix is inline, so that the usual answer (the first unit differs) costs no call: the block
// tests ask it of every line; hasWholePrefix is the rest of the test.
bool hasWholePrefix(std::u16string_view text, std::u16string_view prefix);
inline bool hasPrefix(std::u16string_view text, std::u16string_view prefix) {
  if (!prefix.empty() && (text.empty() || text[0] != prefix[0])) return false;
  return hasWholePrefix(text, prefix);
}
bool hasSuffix(std::u16string_view text, std::u16string_view suffix);
// The text without its first (last) k characters; empty when it has no more than k.
std::u16string_view dropFirst(std::u16string_view text, std::size_t k);
std::u16string_view dropLast(std::u16string_view text, std::size_t k);
// True when every character of a non-empty text is exactly `c` (a character of its own).
bool consistsOnlyOf(std::u16string_view text, char16_t c);

// Full lower-case mapping of every code point, independent of locale and context.
std::u16string toLower(std::u16string_view text);
// First character upper-cased, the rest lower-cased.
std::u16string capitalized(std::u16string_view text);

// Character tests, decided by the first code point of the character.
bool isLetter(std::u16string_view character);
bool isNumber(std::u16string_view character);
bool isUppercase(std::u16string_view character);
// 0-15 for an ASCII hexadecimal digit, -1 for anything else.
int hexDigitValue(char16_t c);

}  // namespace text

}  // namespace tolvu
