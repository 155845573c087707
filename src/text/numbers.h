#pragma once
// Numbers in the C locale, whatever the process locale: reading as strtod reads, printf formats.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace text {

// The value when strtod ("C" locale) consumes the whole, non-empty token; nullopt otherwise.
// Leading white space is not allowed; out-of-range values read as infinities.
std::optional<double> parseDouble(std::u16string_view token);
// ASCII digits of the radix (10 or 16) with an optional sign; nullopt beyond the 64-bit range.
std::optional<std::int64_t> parseInteger(std::u16string_view token, int radix = 10);

std::u16string decimal(std::int64_t value);
void appendDecimal(std::u16string& out, std::int64_t value);
// printf("%.<decimals>f") in the C locale.
std::u16string fixed(double value, int decimals);
// printf("%02X").
std::u16string hexByte(unsigned value);
// The default locale's number style (4.5 in English, 4,5 with a decimal comma), with at most three
// decimals: for a value below 1000 with no more decimals, what its default number format writes.
std::u16string localizedNumber(double value);
// The same in the named ICU locale ("de_DE", "ar_EG").
std::u16string localizedNumber(double value, const char* locale);

}  // namespace text

}  // namespace tolvu
