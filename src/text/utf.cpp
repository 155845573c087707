#include "text/utf.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// ICU counts lengths in int32_t: larger inputs are decoded in pieces cut at code point starts.
constexpr std::size_t kChunk = 1u << 28;

std::size_t chunkEnd(std::string_view bytes, std::size_t start) {
  std::size_t end = start + kChunk;
  if (end >= bytes.size()) return bytes.size();
  // Back up to a lead byte so that no well-formed sequence is split.
  std::size_t back = 0;
  while (back < 4 && end > start && U8_IS_TRAIL(static_cast<unsigned char>(bytes[end]))) --end, ++back;
  return end;
}

// Decodes into `out`, which has room for bytes.size() units; the number of units written, or
// nullopt when strict decoding meets an ill-formed sequence.
std::optional<std::size_t> decodeInto(char16_t* out, std::string_view bytes, bool repair) {
  // Leading ASCII is copied as it is (most lines are ASCII throughout); ICU's converter takes
  // over from the first other byte.
  std::size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) {
    out[ascii] = static_cast<char16_t>(bytes[ascii]);
    ++ascii;
  }
  bytes.remove_prefix(ascii);
  std::size_t written = ascii;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = chunkEnd(bytes, start);
    const std::string_view chunk = bytes.substr(start, end - start);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    UChar* const into = reinterpret_cast<UChar*>(out + written);
    const auto size = static_cast<int32_t>(chunk.size());  // UTF-16 never needs more units than UTF-8 has bytes
    if (repair) u_strFromUTF8WithSub(into, size, &length, chunk.data(), size, 0xFFFD, nullptr, &status);
    else u_strFromUTF8(into, size, &length, chunk.data(), size, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    written += static_cast<std::size_t>(length);
    start = end;
  }
  return written;
}

bool decode(std::u16string& out, std::string_view bytes, bool repair) {
  const std::size_t before = out.size();
  out.resize(before + bytes.size());
  const auto written = decodeInto(out.data() + before, bytes, repair);
  out.resize(before + written.value_or(0));
  return written.has_value();
}

}  // namespace

std::optional<std::u16string> decodeUtf8Strict(std::string_view bytes) {
  std::u16string out;
  if (!decode(out, bytes, false)) return std::nullopt;
  return out;
}

std::u16string decodeUtf8Repairing(std::string_view bytes) {
  std::u16string out;
  decode(out, bytes, true);
  return out;
}

std::size_t decodeUtf8RepairingInto(char16_t* out, std::string_view bytes) { return *decodeInto(out, bytes, true); }

std::u16string decodeUtf8(std::string_view bytes) {
  if (auto strict = decodeUtf8Strict(bytes)) return std::move(*strict);
  return decodeUtf8Repairing(bytes);
}

namespace {

// The UTF-8 length of the text (an unpaired surrogate counts as U+FFFD, three bytes), so that the
// output is sized once: regrowing a page-sized string copies it and touches fresh memory.
std::size_t utf8Length(std::u16string_view text) {
  std::size_t length = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) continue;
    if (unit < 0x800) length += 1;
    else if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) length += 2, ++i;  // 4 bytes, 2 units
    else length += 2;
  }
  return length;
}

}  // namespace

void appendUtf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + utf8Length(text));
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are copied byte by byte without decoding.
    char16_t unit = text[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
  }
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  appendUtf8(out, text);
  return out;
}

}  // namespace text
