#pragma once
// Searches over UTF-16 text for ASCII units, sixteen units at a time where SSE2 is there (always,
// on x86-64). Two blocks of eight units are packed into sixteen bytes with unsigned saturation:
// every unit from U+0100 up becomes 0xFF or 0x00, and neither is searched for.
#include <algorithm>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvu {

namespace text {

#if defined(__SSE2__)
// The sixteen units at `at` as bytes (at + 16 <= size).
inline __m128i packedUnits(const char16_t* at) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
  return _mm_packus_epi16(low, high);
}

// Bit k set when the unit at `at` + k (at < size, k < 16) is one that `test` marks in the bytes it
// is given (a comparison per byte, 0xFF where it holds); no bit for units past the end. The tail of
// a long text is read as its last sixteen units, a short text from a zero-padded copy, so every
// part of a text is searched the same way.
template <class Test>
unsigned unitMask(std::u16string_view text, std::size_t at, Test test) {
  const auto mask = [&](const char16_t* units) {
    return static_cast<unsigned>(_mm_movemask_epi8(test(packedUnits(units))));
  };
  if (at + 16 <= text.size()) return mask(text.data() + at);
  if (text.size() >= 16) return mask(text.data() + text.size() - 16) >> (at + 16 - text.size());
  char16_t padded[16] = {};
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), padded);
  return mask(padded);
}
#endif

// The searches below are called from every scanner: each is one function, not a copy inlined at
// each call, so that a line's passes share their code in the instruction cache (inlined, they made
// twice the first-level instruction-cache misses on the nodejs documentation).

// The first position at or after `from` that holds `unit` (below U+0080, not 0), or the text's size.
// A text shorter than sixteen units is read unit by unit (a padded copy would cost more than the
// search), as is every text without SSE2.
[[gnu::noinline]] inline std::size_t findUnit(std::u16string_view text, std::size_t from, char16_t unit) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(unit));
    for (std::size_t i = from; i < text.size(); i += 16) {
      const unsigned mask = unitMask(text, i, [&](__m128i units) { return _mm_cmpeq_epi8(units, wanted); });
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return text.size();
  }
#endif
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == unit) return i;
  return text.size();
}

// The first position at or after `from` that holds `first` or `second` (each below U+0080, not 0),
// or the text's size; read as findUnit reads.
[[gnu::noinline]] inline std::size_t findEither(std::u16string_view text, std::size_t from, char16_t first,
                                                char16_t second) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    const __m128i one = _mm_set1_epi8(static_cast<char>(first)), other = _mm_set1_epi8(static_cast<char>(second));
    for (std::size_t i = from; i < text.size(); i += 16) {
      const unsigned mask = unitMask(text, i, [&](__m128i units) {
        return _mm_or_si128(_mm_cmpeq_epi8(units, one), _mm_cmpeq_epi8(units, other));
      });
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return text.size();
  }
#endif
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == first || text[i] == second) return i;
  return text.size();
}

#if defined(__SSE2__)
// 0xFFFF in each 16-bit lane of `units` whose unit may be a line terminator: one from LF to CR, or
// any from U+0085 up (U+0085, U+2028 and U+2029, with every other unit above U+0084 let through).
inline __m128i maybeBreakLanes(__m128i units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i control =
      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(0x0A)), _mm_set1_epi16(3)), zero);
  const __m128i high =
      _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x84)), zero), _mm_set1_epi16(-1));
  return _mm_or_si128(control, high);
}
#endif

// The first position in [at, end) that may hold a line terminator (a unit from LF to CR, or any
// from U+0085 up), or `end`; eight units at a time.
[[gnu::noinline]] inline std::size_t nextMaybeBreak(std::u16string_view text, std::size_t at, std::size_t end) {
#if defined(__SSE2__)
  for (; at + 8 <= end; at += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (const int mask = _mm_movemask_epi8(maybeBreakLanes(units)))
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; at < end; ++at)
    if ((text[at] >= 0x0A && text[at] <= 0x0D) || text[at] >= 0x85) return at;
  return end;
}

}  // namespace text

}  // namespace tolvu
