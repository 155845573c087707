#include "text/html.h"
#include "text/units.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvu {

namespace text {
namespace {

std::u16string_view entityFor(char16_t c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    default: return {};
  }
}

#if defined(__SSE2__)
// 0xFF in each byte of sixteen packed units that escaping changes: "&", "<", ">" or the double quote.
const auto toEscape = [](__m128i units) {
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), quote = _mm_set1_epi8('"');
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(units, amp), _mm_cmpeq_epi8(units, lt)),
                      _mm_or_si128(_mm_cmpeq_epi8(units, gt), _mm_cmpeq_epi8(units, quote)));
};
#endif

}  // namespace

// One scan, safe runs copied whole: the same result as the four replace-all passes, "&" first.
// Sixteen units are tested at a time: most text holds none of the four.
void appendEscaped(std::u16string& out, std::u16string_view text) {
  std::size_t run = 0;
  const auto escape = [&](std::size_t i) {
    out.append(text.substr(run, i - run)).append(entityFor(text[i]));
    run = i + 1;
  };
#if defined(__SSE2__)
  for (std::size_t i = 0; i < text.size(); i += 16)
    for (unsigned mask = unitMask(text, i, toEscape); mask != 0; mask &= mask - 1)
      escape(i + static_cast<std::size_t>(__builtin_ctz(mask)));
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!entityFor(text[i]).empty()) escape(i);
#endif
  out.append(text.substr(run));
}

std::size_t firstToEscape(std::u16string_view text) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < text.size(); i += 16)
    if (const unsigned mask = unitMask(text, i, toEscape); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
#else
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!entityFor(text[i]).empty()) return i;
#endif
  return text.size();
}

std::u16string escaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run)).append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace text

}  // namespace tolvu
