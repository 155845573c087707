// The colour parser: we read what we print, and the search reports what the parser accepts.
#include <cstdint>
#include <string_view>

#include "colour/css_color.h"
#include "text/utf.h"

using namespace tolvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string input = text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto colour = CSSColor::parse(input)) {
    const std::u16string hex = colour->hex();
    const auto again = CSSColor::parse(hex);
    // Compares the printed texts, not the colours, so a colour that hex() cannot hold exactly
    // passes as long as it prints the same again.
    if (!again || again->hex() != hex) __builtin_trap();
    if (!CSSColor::parse(colour->formatted())) __builtin_trap();
    if (!(colour->r >= 0 && colour->r <= 1 && colour->a >= 0 && colour->a <= 1)) __builtin_trap();
  }
  for (const auto& [range, colour] : CSSColor::all(input)) {
    // Must come before substr, which throws when the location lies past the end; a negative end
    // turns huge in the cast and traps too.
    if (range.location < 0 || static_cast<std::size_t>(range.end()) > input.size()) __builtin_trap();
    const auto reparsed = CSSColor::parse(std::u16string_view(input).substr(range.location, range.length));
    // The reported stretch, taken alone, must parse to an equal colour.
    if (!reparsed || !(*reparsed == colour)) __builtin_trap();
  }
  return 0;
}
