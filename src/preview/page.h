#pragma once
// The page: one self-contained HTML document around the rendered body.
#include <string>
#include <string_view>

// The base stylesheet, byte for byte as in resources/base.css.
extern const std::string_view kBaseStylesheet;

// The page up to where the body goes, and what follows the body. `escapedTitle` is inserted as
// given, so it must already be escaped.
std::string pageHead(std::string_view escapedTitle, std::string_view styleText);
extern const std::string_view kPageTail;
// The complete document.
std::string page(std::string_view escapedTitle, std::string_view styleText, std::u16string_view bodyHtml);
