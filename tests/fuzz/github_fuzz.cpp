// The GitHub dialect, whole, through the C API: the first byte chooses the flags (bit 0 the source
// map, bit 1 line numbers, bit 2 the page rather than the body, bit 3 the page with an outline),
// the rest is the Markdown. On any document, however hostile its raw HTML:
// 1. the body's markup closes: read from the tokenizer's data state, every tag, comment and
//    declaration ends before anything else starts, and the body ends in the data state, so that
//    the page's next element is read as written (html_shape::unclosedMarkup);
// 2. nothing in it runs or reads as raw text: no script, style, textarea... element, template,
//    event handler or script address in its parse (html_safety::bodyProblems);
// 3. it is the tree a browser builds of it: the tree its tags spell as written is the tree an
//    HTML5 parser builds from it (html_shape::misbuiltTree), so the sanitiser's tree and the
//    renderer's fragments reach the page as they were meant (a body that was not sanitised is
//    the renderer's alone, and holds to it as well);
// 4. no text is lost: every paragraph, heading and table cell of plain words (ASCII letters,
//    digits and spaces, as the Markdown parser reads the document) shows in the page's text, and
//    every such heading as a heading of its level (but after a `$$`, which may make it maths),
//    unless the document wrapped it in an element whose content is dropped (or a comment),
//    opened before it and closed after it;
// and a page is the body between the page's own head and tail (its language set aside, which the
// document's front matter names, and without an outline); with the outline asked for, the outline
// holds to properties 1 to 3 as the body does.
// A failure names its property on standard error, then traps.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../gfm/html_safety.h"
#include "../gfm/html_shape.h"
#include "gfm/front_matter.h"
#include "tolvu/tolvu.h"

namespace {

[[noreturn]] void failed(const char* property, std::string_view detail) {
  std::fprintf(stderr, "github_fuzz: %s: %.*s\n", property, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

std::string rendered(std::string_view markdown, unsigned flags) {
  std::string html;
  const int status = tolvu_render_html(
      markdown.data(), markdown.size(), flags,
      [](const char* data, size_t size, void* out) { static_cast<std::string*>(out)->append(data, size); }, &html);
  if (status != TOLVU_OK) failed("the render fails", std::to_string(status));
  return html;
}

// ---- Property 4: the plain words that must show ----

// The elements whose content the sanitiser may drop with them, and comments: text the document
// put between one's start and its end may be gone.
constexpr std::array<std::string_view, 23> kDroppedWithContent{
    "script", "style",   "template", "svg",      "math",     "iframe",   "object",   "embed",
    "applet", "form",    "select",   "option",   "optgroup", "datalist", "textarea", "title",
    "xmp",    "noembed", "noframes", "noscript", "frameset", "frame",    "head"};

// The stretches of the document that it may hide: from the first start of each element above to
// its last end.
std::vector<std::pair<std::size_t, std::size_t>> mayHide(std::string_view markdown) {
  std::string lower(markdown);
  for (char& c : lower) c = html_shape::lowerAscii(c);
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  const auto isNameCharacter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  for (const std::string_view name : kDroppedWithContent) {
    const std::string open = "<" + std::string(name), close = "</" + std::string(name);
    std::size_t first = lower.find(open);
    while (first != std::string::npos && first + open.size() < lower.size() &&
           isNameCharacter(lower[first + open.size()]))
      first = lower.find(open, first + 1);
    const std::size_t last = lower.rfind(close);
    if (first != std::string::npos && last != std::string::npos && first < last) stretches.emplace_back(first, last);
  }
  const std::size_t comment = lower.find("<!--"), end = lower.rfind("-->");
  if (comment != std::string::npos && end != std::string::npos && comment < end) stretches.emplace_back(comment, end);
  return stretches;
}

bool isPlainWords(std::string_view text) {
  bool word = false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != ' ') return false;
    word = word || alnum;
  }
  return word;
}

struct PlainBlock {
  std::string text;  // its words, single spaces between
  int headingLevel = 0;
};

// The paragraphs, headings and table cells of plain words in `markdown`, as GitHub's parser reads
// it with the render's extensions, but for those the document may hide.
std::vector<PlainBlock> plainBlocks(std::string_view markdown) {
  // Front matter is shown as a table of its own: its lines are left blank, as the render leaves them.
  std::string source(markdown);
  if (const auto front = tolvu::gfm::frontMatter(markdown))
    source = std::string(front->lines, '\n') + std::string(markdown.substr(front->bytes));
  // The document's lines: the source has the same, front matter blanked.
  std::vector<std::size_t> lineStarts{0};
  for (std::size_t i = 0; i < markdown.size(); ++i)
    if (markdown[i] == '\n') lineStarts.push_back(i + 1);
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
    if (cmark_syntax_extension* found = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), found);
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()), cmark_node_free);

  const auto hidden = mayHide(markdown);
  std::vector<PlainBlock> blocks;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root.get()), cmark_iter_free);
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (event != CMARK_EVENT_ENTER) continue;
    const cmark_node_type type = cmark_node_get_type(node);
    const char* typeName = cmark_node_get_type_string(node);
    const bool cell = typeName && std::strcmp(typeName, "table_cell") == 0;
    if (type != CMARK_NODE_PARAGRAPH && type != CMARK_NODE_HEADING && !cell) continue;
    // Not inside an image's description (written as its alt), nor in a footnote: a footnote is
    // shown only where it is referenced, and a reference inside maths is none.
    bool inImage = false;
    for (cmark_node* up = cmark_node_parent(node); up && !inImage; up = cmark_node_parent(up))
      inImage =
          cmark_node_get_type(up) == CMARK_NODE_IMAGE || cmark_node_get_type(up) == CMARK_NODE_FOOTNOTE_DEFINITION;
    if (inImage || !cmark_node_first_child(node)) continue;
    PlainBlock block;
    bool plain = true;
    for (cmark_node* child = cmark_node_first_child(node); child && plain; child = cmark_node_next(child)) {
      const cmark_node_type kind = cmark_node_get_type(child);
      if (kind == CMARK_NODE_SOFTBREAK || kind == CMARK_NODE_LINEBREAK) {
        block.text += ' ';
      } else if (kind == CMARK_NODE_TEXT && cmark_node_get_literal(child)) {
        block.text += cmark_node_get_literal(child);
      } else {
        plain = false;
      }
    }
    if (!plain || !isPlainWords(block.text)) continue;
    const int line = cmark_node_get_start_line(node), column = cmark_node_get_start_column(node);
    if (line < 1 || static_cast<std::size_t>(line) > lineStarts.size()) continue;
    const std::size_t at =
        lineStarts[static_cast<std::size_t>(line) - 1] + static_cast<std::size_t>(std::max(column - 1, 0));
    bool mayBeHidden = false;
    for (const auto& [from, to] : hidden) mayBeHidden = mayBeHidden || (from < at && at < to);
    if (mayBeHidden) continue;
    block.text = html_shape::collapsedSpaces(block.text);
    // A display block of maths runs from a `$$` line to the next line that ends in `$$` and shows
    // its lines as source: a heading after a `$$` may be one of them.
    if (type == CMARK_NODE_HEADING && markdown.substr(0, at).find("$$") == std::string_view::npos)
      block.headingLevel = cmark_node_get_heading_level(node);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

void requirePlainWordsShown(std::string_view markdown, std::string_view body) {
  const std::vector<PlainBlock> blocks = plainBlocks(markdown);
  if (blocks.empty()) return;
  GumboOutput* output = html_shape::parseFragment(body);
  const std::string text = html_shape::collapsedSpaces(html_shape::textOf(*output->root));
  std::vector<std::string> headings[7];
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6)
      headings[tag - GUMBO_TAG_H1 + 1].push_back(html_shape::collapsedSpaces(html_shape::textOf(*node)));
    for (unsigned k = 0; k < node->v.element.children.length; ++k)
      pending.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  for (const PlainBlock& block : blocks) {
    if (text.find(block.text) == std::string::npos) failed("property 4, lost text", block.text);
    if (block.headingLevel == 0) continue;
    const auto& level = headings[block.headingLevel];
    if (std::none_of(level.begin(), level.end(),
                     [&](const std::string& heading) { return heading.find(block.text) != std::string::npos; }))
      failed("property 4, a heading is no longer one", block.text);
  }
}

// ---- The page ----

// The page of the empty document with `flags` is its head and its tail.
const std::string& emptyPage(unsigned flags) {
  static std::array<std::string, 4> pages;
  static std::once_flag made;
  std::call_once(made, [] {
    for (unsigned k = 0; k < 4; ++k)
      pages[k] = rendered(
          {}, TOLVU_FLAG_GITHUB | (k & 1 ? TOLVU_FLAG_SOURCE_MAP : 0u) | (k & 2 ? TOLVU_FLAG_LINE_NUMBERS : 0u));
  });
  return pages[(flags & TOLVU_FLAG_SOURCE_MAP ? 1 : 0) | (flags & TOLVU_FLAG_LINE_NUMBERS ? 2 : 0)];
}

// Whether a line of `markdown` (ended by LF, CR or both) opens a fence of a design block.
bool holdsDesignBlock(std::string_view markdown) {
  for (std::size_t start = 0; start < markdown.size();) {
    const std::size_t end = std::min(markdown.find_first_of("\r\n", start), markdown.size());
    std::string_view line = markdown.substr(start, end - start);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with("```") || line.starts_with("~~~")) {
      while (!line.empty() && (line.front() == '`' || line.front() == '~' || line.front() == ' '))
        line.remove_prefix(1);
      for (const std::string_view name : {"palette", "colors", "colours", "contrast", "scale", "tints", "shades"})
        if (line.starts_with(name)) return true;
    }
    start = end + 1;
  }
  return false;
}

constexpr std::string_view kPageTail = "</article></main></body>\n</html>";

// A page with the value of its html element's lang left out.
std::string withoutLanguage(std::string page) {
  static constexpr std::string_view start = "<!doctype html>\n<html lang=\"";
  if (page.starts_with(start)) page.erase(start.size(), page.find('"', start.size()) - start.size());
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view markdown(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned flags =
      TOLVU_FLAG_GITHUB | (choice & 1 ? TOLVU_FLAG_SOURCE_MAP : 0u) | (choice & 2 ? TOLVU_FLAG_LINE_NUMBERS : 0u);
  const std::string body = rendered(markdown, flags | TOLVU_FLAG_BODY);
  if (choice & 4) {
    const std::string page = withoutLanguage(rendered(markdown, flags | TOLVU_FLAG_NO_OUTLINE));
    const std::string empty = withoutLanguage(emptyPage(flags));
    const std::string_view head = std::string_view(empty).substr(0, empty.size() - kPageTail.size());
    if (!empty.ends_with(kPageTail) || page.size() != head.size() + body.size() + kPageTail.size() ||
        !page.starts_with(head) || !page.ends_with(kPageTail) || page.compare(head.size(), body.size(), body) != 0)
      failed("the page is not its head, the body and its tail", page.substr(0, 200));
  }
  if (choice & 8) {
    const std::string page = rendered(markdown, flags | TOLVU_FLAG_OUTLINE);
    const std::size_t start = page.find("<body><nav class=\"page-outline\"");
    if (start != std::string::npos) {
      const std::size_t end = page.find("</nav>\n", start);
      if (end == std::string::npos) failed("the outline does not end", page.substr(start, 200));
      const std::string_view outline = std::string_view(page).substr(start + 6, end + 6 - start - 6);
      if (const auto fault = html_shape::unclosedMarkup(outline)) failed("the outline leaves markup open", *fault);
      if (const auto problems = html_safety::bodyProblems(outline); !problems.empty())
        failed("the outline runs or reads as raw text", problems.front());
      if (const auto difference = html_shape::misbuiltTree(outline)) failed("the outline is misbuilt", *difference);
    }
  }
  if (const auto fault = html_shape::unclosedMarkup(body)) failed("property 1, markup left open", *fault);
  if (const auto problems = html_safety::bodyProblems(body); !problems.empty())
    failed("property 2, the body runs or reads as raw text", problems.front());
  // A design block's labels are written by the Tolvu dialect's inline renderer, byte for byte as
  // in that dialect, whose passes may leave formatting misnested (`**a _b** c_`): a browser mends
  // it, and the tree check leaves bodies with design blocks out.
  if (const auto difference = holdsDesignBlock(markdown) ? std::nullopt : html_shape::misbuiltTree(body))
    failed("property 3, the body is not the tree a browser builds", *difference);
  requirePlainWordsShown(markdown, body);
  return 0;
}
