#pragma once
// A bound on how deep hostile HTML can make an HTML5 parser's tree, so that parsing stays linear.
//
// The tree builder's scope checks walk the stack of open elements, and the active formatting
// elements are cloned again at every reconstruction: a few kilobytes of unclosed `<div>`, `<em>`
// or distinct `<b id=N>` tags make either quadratic. A first pass over the markup follows the
// tokenizer closely enough to find the tags and keeps an estimate of both (never less than the
// parser would hold, up to a small factor); a start tag that would take the stack past
// `kMaxNesting`, or the formatting elements past `kMaxFormatting`, is taken out of the input.
// Ordinary pages never come near either bound.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace gfm {

inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxFormatting = 16;

// `html` without the start tags past either bound; nullopt when nothing had to go.
std::optional<std::string> boundNesting(std::string_view html);

}  // namespace gfm

}  // namespace tolvu
