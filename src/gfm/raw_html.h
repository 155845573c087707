#pragma once
// A document's raw HTML, made safe to write between the renderer's own markup.
//
// The body is read by an HTML parser as one text: a piece of raw HTML that ended inside a tag, an
// attribute value or a comment would take the renderer's next element into it (its name and
// attributes read as the document's), and a start tag of raw text (`<script>`, `<textarea>`...)
// would make the rest of the body its text. So each piece is read as the HTML tokenizer reads it,
// from its data state, and written so that the tokenizer is back in that state at its end:
// - the start and end tags of the elements whose content is raw text (title, textarea, style,
//   xmp, iframe, noembed, noframes, script, plaintext) get their `<` written as `&lt;`, as
//   GitHub's tag filter writes them; so does a `<select>`, `<svg>` or `<math>` whose end tag is
//   not in the same piece (the parser would read the renderer's markup up to it as a list's text
//   or as foreign content), and a CDATA section, which only foreign content reads as one;
// - a tag, comment, doctype or bogus comment that the piece does not end is written from its `<`
//   to the end of the piece as escaped text, as the person wrote it.
// Everything else is written as it is.
#include <string>
#include <string_view>

namespace tolvu {

namespace gfm {

// `html` (one raw HTML node's text) written so that it leaves the HTML tokenizer in its data state.
std::string closedRawHtml(std::string_view html);

}  // namespace gfm

}  // namespace tolvu
