#pragma once
// A page's outline: a <nav> landmark of links to the body's headings, nested by level, which the
// outline stylesheet sets beside the text column on a wide window (staying in view as the text
// scrolls) and folds into a <details> above the text on a narrow one. No script: the links are
// the headings' ids.
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

// The outline of a rendered body (UTF-8 HTML whose headings carry ids, as both dialects write
// them), or nothing when the body has fewer than `minimumHeadings` headings with ids. Headings
// without an id are left out, as nothing can link to them.
std::optional<std::string> outlineHtml(std::string_view bodyHtml, std::size_t minimumHeadings);

// The rules for the outline, for a text column `columnPixels` wide (its max-width): beside the
// column where the window leaves room for it, else above the text.
std::string outlineStylesheet(int columnPixels);

}  // namespace tolvu
