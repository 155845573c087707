#include "text/utf.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvu {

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

// Widens the leading ASCII bytes into `out`; returns how many there were.
std::size_t copyAscii(char16_t* out, std::string_view bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    if (_mm_movemask_epi8(chunk) != 0) break;  // a byte of 0x80 or more
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
  }
#endif
  for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80; ++i) out[i] = static_cast<char16_t>(bytes[i]);
  return i;
}

// Narrows the leading units below 0x80 of `text` into `out`; returns how many there were.
std::size_t narrowAscii(char* out, std::u16string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) != 0xFFFF)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < text.size() && text[i] < 0x80; ++i) out[i] = static_cast<char>(text[i]);
  return i;
}

// Decodes into `out`, which has room for bytes.size() units; the number of units written, or
// nullopt when strict decoding meets an ill-formed sequence.
std::optional<std::size_t> decodeInto(char16_t* out, std::string_view bytes, bool repair) {
  // Leading ASCII is copied as it is (most lines are ASCII throughout); ICU's converter takes
  // over from the first other byte.
  const std::size_t ascii = copyAscii(out, bytes);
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
#if defined(__SSE2__)
    // Eight units below 0x80 add nothing; skip them together.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (i + 8 <= text.size()) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF) break;
      i += 8;
    }
    if (i == text.size()) break;
#endif
    const char16_t unit = text[i];
    if (unit < 0x80) continue;
    if (unit < 0x800) length += 1;
    else if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1]))
      length += 2, ++i;  // 4 bytes, 2 units
    else length += 2;
  }
  return length;
}

}  // namespace

void appendUtf8(std::string& out, std::u16string_view text) {
  const std::size_t before = out.size();
  out.resize(before + utf8Length(text));
  writeUtf8(out.data() + before, text);
}

std::size_t writeUtf8(char* out, std::u16string_view text) {
  char* to = out;
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are copied sixteen units at a time without decoding.
    const std::size_t ascii = narrowAscii(to, text.substr(i));
    to += ascii;
    i += ascii;
    if (i == text.size()) break;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    int32_t written = 0;
    U8_APPEND_UNSAFE(to, written, c);
    to += written;
  }
  return static_cast<std::size_t>(to - out);
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  appendUtf8(out, text);
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace text

}  // namespace tolvu
