#pragma once
// The one HTML escaping of the page: "&", "<", ">" and the double quote; the apostrophe stays.
#include <string>
#include <string_view>

namespace tolvu {

namespace text {

void appendEscaped(std::u16string& out, std::u16string_view text);
// The same escaping of UTF-8 text.
void appendEscaped(std::string& out, std::string_view text);
// The position of the first unit that escaping changes, or the text's size when there is none.
std::size_t firstToEscape(std::u16string_view text);
std::u16string escaped(std::u16string_view text);

}  // namespace text

}  // namespace tolvu
