#pragma once
// Maths in the GitHub dialect: found in the source before the CommonMark parser reads it, so that
// emphasis, escapes and entities cannot touch it, and written out as the Tolvu dialect writes it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvu {

namespace gfm {

struct Maths {
  std::string source;      // as written: what a context that shows only text (alt text, code) gets
  std::string html;        // a display block's `<div>`, or the inline `<span>`
  std::string inlineHtml;  // for a display block that ends up inside a paragraph: its `<span>`
  bool block = false;      // a display block (a `$$` line, or lines from `$$` to `$$`)
};

struct ProtectedSource {
  std::string text;
  std::vector<Maths> maths;
};

// The source with each piece of maths outside code replaced by a placeholder, U+FDD2 + its index +
// U+FDD3, which no Markdown construct reads; a display block of several lines becomes a fenced block
// whose info string is its placeholder. Every line stays on its line. Placeholder characters the
// document holds itself become U+FFFD first, so a document cannot name a piece of maths. With
// `annotate`, inline maths carries its source as the Tolvu dialect's source map does.
ProtectedSource protectMaths(std::string_view source, bool annotate);

struct Placeholder {
  std::size_t index = 0;
  std::size_t length = 0;  // bytes
};
// The placeholder that starts at byte `i` of `text`, if one does.
std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t i);
inline constexpr std::string_view kPlaceholderOpen = "\xEF\xB7\x92";   // U+FDD2
inline constexpr std::string_view kPlaceholderClose = "\xEF\xB7\x93";  // U+FDD3

}  // namespace gfm

}  // namespace tolvu
