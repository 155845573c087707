#pragma once
// Searches over UTF-16 text for ASCII units, sixteen units at a time where SSE2 is there (always,
// on x86-64). Two blocks of eight units are packed into sixteen bytes with unsigned saturation:
// every unit from U+0100 up becomes 0xFF or 0x00, and neither is searched for.
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

#if defined(__SSE2__)
// The sixteen units at `at` as bytes (at + 16 <= size).
inline __m128i packedUnits(const char16_t* at) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
  return _mm_packus_epi16(low, high);
}
#endif

// The first position at or after `from` that holds `unit` (below U+0080, not 0), or the text's size.
inline std::size_t findUnit(std::u16string_view text, std::size_t from, char16_t unit) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(unit));
  for (; i + 16 <= text.size(); i += 16) {
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(packedUnits(text.data() + i), wanted));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < text.size(); ++i)
    if (text[i] == unit) return i;
  return text.size();
}

}  // namespace text
