#pragma once
// The GitHub dialect's HTML sanitiser: the whole rendered body, raw HTML included, parsed as HTML5
// and written out again with only an allowlist of elements, attributes and URL schemes left.
//
// Tolvu's own HTML (design blocks, colour dots, maths, callouts, heading anchors...) is kept out of
// its reach, so that a document cannot forge it:
// - a fragment is written into the body as a marker, U+FDD0 + the render's token + the fragment's
//   index in decimal + U+FDD1 (`trustedMarker`); a marker found in kept text is replaced by the
//   fragment, verbatim; a marker anywhere else (an attribute, a dropped element) is dropped;
// - an element of the renderer's own that carries the attribute data-tolvu-trust="TOKEN" keeps
//   every other attribute it has (that attribute itself is dropped).
// The token is random for every render, so a document cannot know it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvu {

namespace gfm {

struct TrustedHtml {
  std::string token;                   // from `trustToken()`
  std::vector<std::string> fragments;  // HTML of the renderer's own, inserted verbatim
};

// Whether an address (as a browser reads the attribute that holds it) may be written into an href
// or src: http, https and mailto, and relative addresses and fragments; nothing else.
bool isAllowedUrl(std::string_view url);

// 128 random bits as 32 lower-case hexadecimal digits.
std::string trustToken();
// The attribute, with a leading space, that marks an element of the renderer's for `sanitizeHtml`:
// written as the element's first attribute.
std::string trustAttribute(const TrustedHtml& trusted);
// The marker that stands for `trusted.fragments[index]` in the body given to `sanitizeHtml`.
std::string trustedMarker(const TrustedHtml& trusted, std::size_t index);
// The body HTML `html` (UTF-8, a fragment of a body) with only what the allowlist keeps. `cuts`,
// ascending, are the ends of the renderer's top-level blocks: where raw HTML most likely leaves
// nothing open (they change how fast, not what).
std::string sanitizeHtml(std::string_view html, const TrustedHtml& trusted, std::span<const std::size_t> cuts = {});
// The same, the whole body parsed at once: the plain definition the stretches are tested against.
std::string sanitizeHtmlWhole(std::string_view html, const TrustedHtml& trusted);
// The same with the HTML parser's memory bounded by `memoryBudget` bytes (the default allows many
// times what any document needs): past it, the whole body is written as escaped text.
std::string sanitizeHtml(std::string_view html, const TrustedHtml& trusted, std::size_t memoryBudget,
                         std::span<const std::size_t> cuts = {});

}  // namespace gfm

}  // namespace tolvu
