#include "text/numbers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>  // locale_t, newlocale and strtod_l: POSIX's, in a header of their own on macOS
#endif

namespace tolvu {

namespace text {
namespace {

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<double> parseDouble(std::u16string_view token) {
  if (token.empty()) return std::nullopt;
  std::string ascii;
  ascii.reserve(token.size());
  for (char16_t unit : token) {
    if (unit >= 0x80 || unit == 0) return std::nullopt;  // strtod reads ASCII only
    ascii.push_back(static_cast<char>(unit));
  }
  if (isCSpace(ascii.front())) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(ascii.c_str(), &end, cLocale());
  if (end != ascii.c_str() + ascii.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::u16string_view token, int radix) {
  std::size_t i = 0;
  bool negative = false;
  if (!token.empty() && (token[0] == u'+' || token[0] == u'-')) negative = token[i++] == u'-';
  if (i == token.size()) return std::nullopt;
  // Accumulate negatively so that the 64-bit minimum is reachable.
  std::int64_t value = 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::min();
  for (; i < token.size(); ++i) {
    const char16_t c = token[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (radix == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (radix == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    if (value < (limit + digit) / radix) return std::nullopt;
    value = value * radix - digit;
  }
  if (negative) return value;
  if (value == limit) return std::nullopt;
  return -value;
}

void appendDecimal(std::u16string& out, std::int64_t value) {
  // Written backwards straight into UTF-16 units; the magnitude as unsigned, so the 64-bit minimum
  // needs no case of its own.
  char16_t buffer[24];
  char16_t* const end = buffer + std::size(buffer);
  char16_t* first = end;
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--first = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = u'-';
  out.append(first, static_cast<std::size_t>(end - first));
}

std::u16string decimal(std::int64_t value) {
  std::u16string out;
  appendDecimal(out, value);
  return out;
}

std::u16string fixed(double value, int decimals) {
  // The process never changes LC_NUMERIC, so printf formats as in the "C" locale.
  char buffer[400];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof buffer) return std::u16string(buffer, buffer + length);
  std::string big(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.pop_back();
  return std::u16string(big.begin(), big.end());
}

std::u16string hexByte(unsigned value) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "%02X", value);
  return std::u16string(buffer, buffer + length);
}

namespace {

// The locale's own decimal style: its digits and decimal mark, at most three decimals rounded half
// to even. Below 1000 this is what the locale's default number format writes (grouping can differ
// above). The fluent formatter, not NumberFormat: that one also reaches the rule-based and
// collation code, whose tables would be linked into the program and relocated at every start.
icu::number::LocalizedNumberFormatter decimalStyle(const icu::Locale& locale) {
  return icu::number::NumberFormatter::withLocale(locale)
      .precision(icu::number::Precision::maxFraction(3))
      .roundingMode(UNUM_ROUND_HALFEVEN);
}

std::u16string formatted(const icu::number::LocalizedNumberFormatter& format, double value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString out = format.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) return fixed(value, 1);
  return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<std::size_t>(out.length()));
}

}  // namespace

std::u16string localizedNumber(double value) {
  // Made once per thread, in the default locale of that moment.
  thread_local const icu::number::LocalizedNumberFormatter format = decimalStyle(icu::Locale::getDefault());
  return formatted(format, value);
}

std::u16string localizedNumber(double value, const char* locale) { return formatted(decimalStyle(icu::Locale(locale)), value); }

}  // namespace text

}  // namespace tolvu
