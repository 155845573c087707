#pragma once
// The page: one self-contained HTML document around the rendered body.
#include <string>
#include <string_view>

#include "preview/style.h"

namespace tolvu {

// The base stylesheet, byte for byte as in resources/base.css.
extern const std::string_view kBaseStylesheet;
// The GitHub dialect's rules after it, byte for byte as in resources/github.css.
extern const std::string_view kGithubStylesheet;

// The colour-vision filters that a style's `#content { filter: url(#tolvu-...) }` refers to: one
// hidden inline SVG of zero size, out of the layout and the accessibility tree, whose four
// feColorMatrix filters work in linear RGB. The page itself does not define them; whoever embeds
// it does, right after <body>, and only when a simulation is chosen.
extern const std::string_view kColorVisionFilters;

// The page up to where the body goes, and what follows the body. `escapedTitle` is inserted as
// given, so it must already be escaped; `afterBody` goes between <body> and the article,
// `codeStylesheet` at the end of the first style element, `inHead` (whole lines) at the end of the
// head; `language`, when given, is the html element's lang (a language tag, inserted as given).
std::string pageHead(std::string_view escapedTitle, std::string_view styleText, std::string_view afterBody = {},
                     std::string_view codeStylesheet = {}, std::string_view inHead = {},
                     std::string_view language = {});
// The policy of a page whose body may hold HTML of the document's own, as a line of its head.
extern const std::string_view kContentSecurityPolicy;
// The head for a style: its style text, and the filters when it simulates a colour vision. With
// `highlightedCode`, the first style element also colours the highlighted code's classes; with
// `typesetMaths`, it also has the rules for maths typeset as MathML.
std::string pageHead(std::string_view escapedTitle, const PreviewStyle& style, bool highlightedCode = false,
                     bool typesetMaths = false);
extern const std::string_view kPageTail;
// What follows the body of a page whose article is inside a <main> landmark (afterBody ending in
// "<main>"): the GitHub dialect's pages.
extern const std::string_view kMainPageTail;
// The complete document.
std::string page(std::string_view escapedTitle, std::string_view styleText, std::u16string_view bodyHtml);

}  // namespace tolvu
