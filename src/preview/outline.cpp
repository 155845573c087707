#include "preview/outline.h"

#include <vector>

namespace tolvu {

namespace {

bool isTagEnd(char c) { return c == ' ' || c == '>' || c == '/' || c == '\n' || c == '\t'; }

// The text of escaped HTML with its tags left out, still escaped; runs of white space as one space,
// none at either end.
std::string escapedText(std::string_view html) {
  std::string text;
  bool space = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  return text;
}

struct Heading {
  int level;
  std::string_view id;  // as written in the attribute: escaped
  std::string text;
};

// The headings with an id, in document order. Both renderers write every `<` of text and of
// attribute values as "&lt;", so each `<h1`...`<h6` here opens a heading.
std::vector<Heading> headingsOf(std::string_view html) {
  std::vector<Heading> headings;
  for (std::size_t i = html.find("<h"); i != std::string_view::npos; i = html.find("<h", i + 1)) {
    if (i + 3 >= html.size() || html[i + 2] < '1' || html[i + 2] > '6' || !isTagEnd(html[i + 3])) continue;
    const std::size_t tagEnd = html.find('>', i);
    if (tagEnd == std::string_view::npos) break;
    const std::string_view tag = html.substr(i, tagEnd - i);
    const std::size_t idAt = tag.find(" id=\"");
    if (idAt == std::string_view::npos) continue;
    const std::size_t idEnd = tag.find('"', idAt + 5);
    if (idEnd == std::string_view::npos || idEnd == idAt + 5) continue;
    const char close[] = {'<', '/', 'h', html[i + 2], '>', '\0'};
    std::size_t end = html.find(close, tagEnd);
    if (end == std::string_view::npos) end = html.size();
    headings.push_back({html[i + 2] - '0', tag.substr(idAt + 5, idEnd - idAt - 5),
                        escapedText(html.substr(tagEnd + 1, end - tagEnd - 1))});
    i = tagEnd;
  }
  return headings;
}

}  // namespace

std::string outlineStylesheet(int columnPixels) {
  // The article is centred, its padding 36px a side; the outline takes 232px and a 24px gap.
  const int half = columnPixels / 2 + 36;
  const int wide = 2 * (half + 24 + 232 + 16);
  std::string css =
      "\n/* The outline: folded above the text, or beside the column where the window has room */\n"
      ".page-outline { max-width: " +
      std::to_string(columnPixels) +
      "px; margin: 24px auto 0; padding: 0 36px; "
      "font-size: 14px; line-height: 1.45; }\n"
      ".page-outline summary { cursor: pointer; color: var(--muted); font-weight: 650; }\n"
      ".page-outline ol { list-style: none; margin: 0; padding-inline-start: 1em; }\n"
      ".page-outline details > ol { margin: 0.4em 0 0; padding: 0; }\n"
      ".page-outline li { margin: 0.25em 0; }\n"
      ".page-outline a { color: var(--muted); text-decoration: none; overflow-wrap: anywhere; }\n"
      ".page-outline a:hover, .page-outline a:focus-visible { color: var(--accent); text-decoration: underline; }\n"
      "@media screen and (min-width: " +
      std::to_string(wide) +
      "px) {\n"
      "  .page-outline { position: fixed; top: 44px; left: calc(50% + " +
      std::to_string(half + 24) +
      "px); "
      "width: 232px; max-height: calc(100vh - 88px); overflow-y: auto; margin: 0; padding: 0 0 0 14px; "
      "border-left: 1px solid var(--border); box-sizing: border-box; }\n"
      "  .page-outline summary { cursor: default; list-style: none; pointer-events: none; }\n"
      "  .page-outline-fold::details-content { content-visibility: visible; display: block; }\n"
      "}\n"
      "@media print { .page-outline { display: none; } }\n";
  return css;
}

std::optional<std::string> outlineHtml(std::string_view bodyHtml, std::size_t minimumHeadings) {
  const std::vector<Heading> headings = headingsOf(bodyHtml);
  if (headings.empty() || headings.size() < minimumHeadings) return std::nullopt;
  std::string html =
      "<nav class=\"page-outline\" aria-label=\"Outline\"><details class=\"page-outline-fold\"><summary>Contents"
      "</summary>\n";
  // The levels of the lists open, innermost last: a heading deeper than the one before opens one
  // list inside its item (however many levels it skips), and a shallower one closes lists down to
  // its level. At most six lists are open, so the outline is as long as the headings.
  std::vector<int> open;
  for (const Heading& heading : headings) {
    if (open.empty() || heading.level > open.back()) {
      html += "<ol>";
      open.push_back(heading.level);
    } else {
      html += "</li>";
      while (open.size() > 1 && heading.level < open.back() && heading.level <= open[open.size() - 2]) {
        html += "</ol></li>";
        open.pop_back();
      }
      // A heading shallower than the outline's first goes beside it at the top.
      if (heading.level < open.back()) open.back() = heading.level;
    }
    html += "\n<li><a href=\"#";
    html += heading.id;
    html += "\">";
    html += heading.text.empty() ? std::string_view("(untitled)") : std::string_view(heading.text);
    html += "</a>";
  }
  for (std::size_t k = 0; k < open.size(); ++k) html += "</li></ol>";
  html += "\n</details></nav>\n";
  return html;
}

}  // namespace tolvu
