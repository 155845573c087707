#pragma once
// The GitHub dialect: CommonMark with GitHub's extensions, parsed by cmark-gfm and written out by a
// walk of its tree, with the Tolvu dialect's maths, colour dots, callouts and design blocks inside.
#include <string>
#include <string_view>

namespace tolvu {

namespace gfm {

struct RenderOptions {
  bool sourceMap = false;    // data-l and data-src on blocks, data-md on maths (lines count from 0)
  bool lineNumbers = false;  // data-line on every top-level block
};

// The body HTML (UTF-8) of a document's bytes. Raw HTML in it goes through `sanitizeHtml`.
std::string renderBody(std::string_view bytes, RenderOptions options = {});

// A heading's id as GitHub makes it from its text: lower case, characters other than letters,
// marks, digits, "-", "_" and spaces dropped, each space a "-".
std::string headingSlug(std::string_view text);

}  // namespace gfm

}  // namespace tolvu
