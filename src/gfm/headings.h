#pragma once
// Headings in the GitHub dialect: each has an id made from its text as GitHub makes it, unique in
// its page, and a link to itself that shows on hover (an empty link the stylesheet draws).
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvu {

namespace gfm {

// The ids a page's headings were given, in document order.
class HeadingIds {
 public:
  // `slug` made unique as GitHub makes repeats: "-1", "-2"... skipping any a heading already has.
  // An empty slug stays empty (the heading gets no id).
  std::string unique(std::string slug);
  // Whether a heading was given `id`.
  bool contains(const std::string& id) const { return seen_.contains(id); }

 private:
  std::unordered_map<std::string, int> seen_;  // each id, and the last repeat number tried on it
};

// The link a heading holds as its first child: `<a class="anchor" href="#ID" aria-label=...></a>`.
// `text` is the heading's plain text, for the label.
std::string headingAnchor(std::string_view id, std::string_view text);

// Sanitised body HTML with an id and a self-link given to each heading of the document's raw HTML
// that has no id: its `name` when it has one that no heading has taken (so that a table of
// contents written for GitHub, which links headings by name, leads somewhere), else the slug of its
// text; and the anchor only where no link is open around it.
std::string withRawHeadingIds(std::string html, HeadingIds& ids);

}  // namespace gfm

}  // namespace tolvu
