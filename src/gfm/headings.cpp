#include "gfm/headings.h"

#include <optional>
#include <utility>

#include "gfm/render.h"
#include "text/html.h"

namespace tolvu {

namespace gfm {

namespace {

// The text of escaped HTML as the sanitiser writes it: its tags left out and the entities it
// writes read back.
std::string textOf(std::string_view html) {
  std::string text;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (html[i] == '&') {
      bool read = false;
      for (const auto& [entity, character] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                              {"&lt;", '<'},
                                              {"&gt;", '>'},
                                              {"&quot;", '"'},
                                              {"&#x27;", '\''}})
        if (html.substr(i, entity.size()) == entity) {
          text += character;
          i += entity.size();
          read = true;
          break;
        }
      if (read) continue;
    }
    text += html[i++];
  }
  return text;
}

// The value of attribute `name` in a start tag as the sanitiser writes it (` name="value"`).
std::optional<std::string> attributeOf(std::string_view tag, std::string_view name) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) on the `+` chain.
  std::string pattern(1, ' ');
  pattern.append(name).append("=\"");
  const std::size_t at = tag.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return textOf(tag.substr(start, end - start));
}

bool isTagEnd(char c) { return c == ' ' || c == '>' || c == '/'; }

}  // namespace

std::string HeadingIds::unique(std::string slug) {
  if (slug.empty()) return slug;
  if (const auto seen = seen_.find(slug); seen != seen_.end()) {
    std::string numbered;
    do numbered = slug + "-" + std::to_string(++seen->second);
    while (seen_.contains(numbered));
    slug = std::move(numbered);
  }
  seen_.emplace(slug, 0);
  return slug;
}

std::string headingAnchor(std::string_view id, std::string_view text) {
  std::string html = "<a class=\"anchor\" href=\"#";
  text::appendEscaped(html, id);
  html += "\" aria-label=\"Permalink: ";
  text::appendEscaped(html, text);
  html += "\"></a>";
  return html;
}

std::string withRawHeadingIds(std::string html, HeadingIds& ids) {
  // The sanitiser writes every `<` of text and attribute values as "&lt;": each `<` here opens a
  // tag of the tree written.
  std::string out;
  std::size_t run = 0;  // first byte not yet copied
  int linksOpen = 0;
  for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
    const std::string_view rest = std::string_view(html).substr(i);
    if (rest.size() >= 3 && rest[1] == 'a' && isTagEnd(rest[2])) ++linksOpen;
    else if (rest.starts_with("</a>")) linksOpen = linksOpen > 0 ? linksOpen - 1 : 0;
    if (rest.size() < 4 || rest[1] != 'h' || rest[2] < '1' || rest[2] > '6' || !isTagEnd(rest[3])) continue;
    const std::size_t tagEnd = html.find('>', i);
    if (tagEnd == std::string::npos) break;
    const std::string_view tag = std::string_view(html).substr(i, tagEnd - i);
    if (tag.find(" id=\"") != std::string_view::npos) continue;
    const std::string close = std::string("</h") + rest[2] + ">";
    const std::size_t contentEnd = html.find(close, tagEnd);
    const std::string text = textOf(std::string_view(html).substr(
        tagEnd + 1, (contentEnd == std::string::npos ? html.size() : contentEnd) - tagEnd - 1));
    std::string id;
    if (const auto name = attributeOf(tag, "name"); name && !name->empty() && !ids.contains(*name))
      id = ids.unique(*name);
    else id = ids.unique(headingSlug(text));
    if (id.empty()) continue;
    out.append(html, run, tagEnd - run);
    out += " id=\"";
    text::appendEscaped(out, id);
    out += "\">";
    if (linksOpen == 0) out += headingAnchor(id, text);
    run = tagEnd + 1;
  }
  if (run == 0) return html;
  out.append(html, run);
  return out;
}

}  // namespace gfm

}  // namespace tolvu
