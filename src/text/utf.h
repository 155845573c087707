#pragma once
// UTF-8 at the edges, UTF-16 inside: the renderer works on std::u16string, whose offsets are the
// UTF-16 ranges that pattern matches and the colour search report.
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace text {

// The text, or nullopt when the bytes are not well-formed UTF-8.
std::optional<std::u16string> decodeUtf8Strict(std::string_view bytes);
// Always succeeds: each ill-formed sequence (maximal subpart) becomes U+FFFD.
std::u16string decodeUtf8Repairing(std::string_view bytes);
// Writes what decodeUtf8Repairing gives to `out`, which must have room for bytes.size() units,
// and returns the number of units written.
std::size_t decodeUtf8RepairingInto(char16_t* out, std::string_view bytes);
// Strict decoding, falling back to repairing only when the bytes are not valid UTF-8.
std::u16string decodeUtf8(std::string_view bytes);

// Appends the UTF-8 form; an unpaired surrogate becomes U+FFFD.
void appendUtf8(std::string& out, std::u16string_view text);
// Appends the UTF-8 form of one code point (a scalar value).
void appendUtf8(std::string& out, char32_t codePoint);
// Writes `text` as UTF-8 at `out`, which has room for 3 bytes a unit, and returns the bytes written.
std::size_t writeUtf8(char* out, std::u16string_view text);
std::string toUtf8(std::u16string_view text);

}  // namespace text

}  // namespace tolvu
