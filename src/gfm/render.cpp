// The walk writes what cmark-gfm's own HTML renderer writes for the standard constructs, byte for
// byte, and the Tolvu dialect's HTML for what Tolvu adds. When the document holds raw HTML, the
// body goes through the sanitiser, and everything the walk writes with a class, an id, a style or
// a data attribute is kept out of its reach: whole fragments as trusted markers, elements that hold
// the document's content marked with the render's trust token.
#include "gfm/render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diagrams/diagrams.h"
#include "gfm/emoji.h"
#include "gfm/front_matter.h"
#include "gfm/headings.h"
#include "gfm/maths.h"
#include "gfm/parse_arena.h"
#include "gfm/raw_html.h"
#include "gfm/sanitizer.h"
#include "gfm/wide_tables.h"
#include "highlight/highlight.h"
#include "markdown/addresses.h"
#include "markdown/renderer.h"
#include "text/html.h"
#include "text/strings.h"
#include "text/utf.h"

// The parser's API does not expose a footnote reference's label and ordinal, which its own HTML
// writes; they are read from its node, as its renderer does. The header is the parser's own, from
// the copy in third_party/ that the library is compiled from.
#include <cmark-gfm/src/node.h>

namespace tolvu {

namespace gfm {
namespace {

// Lists, quotes, callouts and headings take the direction of their own first strong character, as
// GitHub's do: an Arabic list beside an English one has its bullets on the right. Paragraphs, list
// items and table cells get theirs from the stylesheet (unicode-bidi: plaintext), which costs the
// body nothing.
constexpr char kDirAuto[] = " dir=\"auto\"";

using text::appendEscaped;

// As cmark-gfm writes an address: "&" and "'" as entities, any byte outside its safe set as %XX.
void appendHref(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives %C3%A9.
  // "%" is in the safe set, so an address already escaped keeps its escapes instead of having them
  // encoded twice.
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    // The test for zero is needed because strchr also finds the terminating NUL of its string,
    // which would make a zero byte count as safe.
    const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      (u != 0 && std::strchr("-_.+!*(),%#@?=;:/$~", c) != nullptr);
    if (safe) out += c;
    else if (c == '&') out += "&amp;";
    else if (c == '\'') out += "&#x27;";
    else out.append({'%', kHex[u >> 4], kHex[u & 15]});
  }
}

// The view borrows the node's own string, so it must not be used after the node is freed or its
// literal replaced. A node without a literal gives an empty view.
std::string_view literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? std::string_view(literal) : std::string_view();
}

// A raw HTML node that is one comment and nothing else: hidden, as GitHub hides comments.
bool isComment(std::string_view html) {
  while (!html.empty() && (html.back() == '\n' || html.back() == '\r' || html.back() == ' ' || html.back() == '\t'))
    html.remove_suffix(1);
  while (!html.empty() && (html.front() == ' ' || html.front() == '\t')) html.remove_prefix(1);
  // Seven characters is the shortest whole comment, "<!---->". Without the length test "<!-->"
  // would pass, its opening and closing sharing the same dashes.
  if (!html.starts_with("<!--") || !html.ends_with("-->") || html.size() < 7) return false;
  // The first "-->" after the opening must be the one at the end. In "<!-- a --><b><!-- c -->" the
  // first is found earlier, so the node counts as real HTML and is kept.
  return html.find("-->", 4) == html.size() - 3;
}

// Registration in cmark-gfm is global to the process, so it runs once however many threads render,
// and before the first lookup, which would otherwise find nothing. The result is null for a name
// the library does not know.
const cmark_syntax_extension* extension(const char* name) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  return cmark_find_syntax_extension(name);
}

// Extension node types get their values when the extension is registered, so they cannot be `case`
// labels; their type name is compared instead.
bool isExtensionNode(cmark_node* node, const char* name) {
  const char* type = cmark_node_get_type_string(node);
  return type && std::strcmp(type, name) == 0;
}

// The document of `parser`, finished one parse at a time. cmark-gfm keeps the characters that start
// its extensions' inlines ('~' for strikethrough, ':' and 'w' for bare addresses) in one table for
// the whole process, which each parse fills as its inline pass begins and clears as it ends: a
// parse ending on one thread would take strikethrough and addresses away from a parse in its
// inline pass on another. Only the inline pass, inside cmark_parser_finish, reads or writes the
// table, so the lock is held for that call alone; the block pass, the walk and the sanitiser of
// several renders still run in parallel.
cmark_node* finishedDocument(cmark_parser* parser) {
  static std::mutex inlinePass;
  const std::lock_guard lock(inlinePass);
  return cmark_parser_finish(parser);
}

class Walker {
 public:
  Walker(const ProtectedSource& source, std::string_view original, RenderOptions options)
      : maths_(source.maths), original_(original), options_(options) {}

  // The body, not yet sanitised.
  struct Walked {
    std::string html;
    bool sanitizing = false;
    TrustedHtml trusted;
    std::vector<std::size_t> cuts;  // where top-level blocks start
    HeadingIds headingIds;          // the ids the headings were given
  };

  Walked render(cmark_node* root, const std::string& frontMatterHtml) {
    sanitizing_ = holdsRawHtml(root);
    if (sanitizing_) {
      trusted_.token = trustToken();
      trust_ = trustAttribute(trusted_);
    }
    if (options_.sourceMap) indexLines();
    // About what the body takes for a byte of Markdown, so that it is rarely copied as it grows.
    out_.reserve(original_.size() + original_.size() / 4);
    findAlerts(root);
    if (!frontMatterHtml.empty()) own(frontMatterHtml);
    walk(root);
    if (footnoteIndex_ > 0) out_ += "</ol>\n</section>\n";
    return {std::move(out_), sanitizing_, std::move(trusted_), std::move(cuts_), std::move(headingIds_)};
  }

 private:
  // ---- What the walk writes ----
  void cr() {
    // Starts a new line unless the output is empty or already at one, so it can be called
    // repeatedly without leaving blank lines.
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  // HTML of the renderer's own that holds nothing of the document's markup: verbatim, or behind a
  // trusted marker.
  void own(std::string_view html) {
    // With no raw HTML in the document there is no sanitiser to get past, and the fragment goes
    // straight into the output.
    if (!sanitizing_) {
      out_ += html;
      return;
    }
    // A line end stays outside the marker, so that cr() sees it.
    const bool endsLine = html.ends_with('\n');
    // The fragment is stored first because the marker refers to it by its index, the last one in
    // the list.
    trusted_.fragments.emplace_back(endsLine ? html.substr(0, html.size() - 1) : html);
    out_ += trustedMarker(trusted_, trusted_.fragments.size() - 1);
    if (endsLine) out_ += '\n';
  }

  // The attributes a block opening gets from the options: its line number at the top level, and
  // with the source map its line and source.
  std::string blockAttributes(cmark_node* node, bool mapped) {
    std::string attributes;
    const int line = cmark_node_get_start_line(node) - 1;
    if (options_.lineNumbers && cmark_node_parent(node) &&
        cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_DOCUMENT)
      attributes += " data-line=\"" + std::to_string(line) + "\"";
    if (options_.sourceMap && mapped) {
      attributes += " data-l=\"" + std::to_string(line) + "\" data-src=\"";
      appendSourceLines(attributes, node);
      attributes += '"';
    }
    // The trust attribute comes first: the sanitiser trusts an element only when its first
    // attribute is the trust attribute.
    if (!attributes.empty()) attributes.insert(0, trust_);
    return attributes;
  }

  // A fragment of the renderer's own with the block attributes of `node` in its first tag.
  void ownBlock(cmark_node* node, std::string html, bool mapped) {
    const std::string attributes = blockAttributes(node, mapped);
    if (!attributes.empty() && html.size() > 1 && html[0] == '<') {
      std::size_t end = 1;
      while (end < html.size() && html[end] != ' ' && html[end] != '>' && html[end] != '/') ++end;
      html.insert(end, attributes.substr(trust_.size()));
    }
    cr();
    own(html);
  }

  // Entry k is the offset of the first byte of line k, counted from 0. "ab\ncd" gives 0 and 3. It
  // is filled only when the source map is wanted.
  void indexLines() {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < original_.size(); ++i)
      if (original_[i] == '\n') lineStarts_.push_back(i + 1);
  }

  // Writes the block's lines from the original bytes, not from the text given to the parser, so
  // maths appears as it was typed. Indentation and a carriage return are dropped from each line,
  // and a line feed goes between lines. Line numbers past the end of the index are ignored.
  void appendSourceLines(std::string& out, cmark_node* node) {
    const int first = cmark_node_get_start_line(node) - 1, last = cmark_node_get_end_line(node) - 1;
    for (int k = std::max(first, 0); k <= last && static_cast<std::size_t>(k) < lineStarts_.size(); ++k) {
      const std::size_t start = lineStarts_[static_cast<std::size_t>(k)];
      const std::size_t end = static_cast<std::size_t>(k) + 1 < lineStarts_.size()
                                  ? lineStarts_[static_cast<std::size_t>(k) + 1] - 1
                                  : original_.size();
      std::string_view line = original_.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (k > first) out += '\n';
      appendEscaped(out, line);
    }
  }

  // Text with the maths placeholders in it written as maths (or as their source, for `plain`).
  void appendText(std::string& out, std::string_view text, bool plain) {
    std::size_t run = 0;
    for (std::size_t i = text.find(kPlaceholderOpen); i != std::string_view::npos;
         i = text.find(kPlaceholderOpen, i + 1)) {
      const auto placeholder = placeholderAt(text, i);
      // Something that only looks like a placeholder, or whose index has no maths, stays in the
      // pending run and is written as ordinary text.
      if (!placeholder || placeholder->index >= maths_.size()) continue;
      appendEscaped(out, text.substr(run, i - run));
      const Maths& maths = maths_[placeholder->index];
      // own() writes to `out_` and nowhere else, so maths as HTML is written only when that is the
      // string being filled. As source it is escaped like any text and may go to any string.
      if (plain) {
        appendEscaped(out, maths.source);
      } else if (&out == &out_) {
        // A display block that shares its paragraph with other text takes its inline form here;
        // displayBlockOnly() catches the ones that stand alone.
        own(maths.block ? maths.inlineHtml : maths.html);
      }
      // Leaves `i` on the placeholder's last byte, as the loop searches from `i + 1`. With one of
      // length 5 at 10, `i` becomes 14 and both the next run and the next search begin at 15.
      i += placeholder->length - 1;
      run = i + 1;
    }
    appendEscaped(out, text.substr(run));
  }

  // The source text with placeholders put back, for raw HTML, code and addresses.
  std::string restored(std::string_view text) const {
    if (text.find(kPlaceholderOpen) == std::string_view::npos) return std::string(text);
    std::string result;
    std::size_t run = 0;
    for (std::size_t i = text.find(kPlaceholderOpen); i != std::string_view::npos;
         i = text.find(kPlaceholderOpen, i + 1)) {
      const auto placeholder = placeholderAt(text, i);
      if (!placeholder || placeholder->index >= maths_.size()) continue;
      result.append(text.substr(run, i - run)).append(maths_[placeholder->index].source);
      i += placeholder->length - 1;
      run = i + 1;
    }
    result.append(text.substr(run));
    return result;
  }

  // The maths a node's text stands for when it is nothing but one placeholder of a display block.
  const Maths* displayBlockOnly(cmark_node* paragraph) const {
    // The paragraph must have a single text child which the placeholder fills to its last byte. A
    // word, a line break or a second formula beside it makes this null, and the paragraph is
    // written as usual.
    cmark_node* child = cmark_node_first_child(paragraph);
    if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_TEXT) return nullptr;
    const std::string_view text = literalOf(child);
    const auto placeholder = placeholderAt(text, 0);
    if (!placeholder || placeholder->length != text.size() || placeholder->index >= maths_.size()) return nullptr;
    return maths_[placeholder->index].block ? &maths_[placeholder->index] : nullptr;
  }

  // ---- Before the walk ----
  bool holdsRawHtml(cmark_node* root) const {
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      if (event != CMARK_EVENT_ENTER) continue;
      cmark_node* node = cmark_iter_get_node(iter.get());
      const cmark_node_type type = cmark_node_get_type(node);
      if ((type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) && !isComment(literalOf(node))) return true;
    }
    return false;
  }

  // Block quotes whose first line is only "[!KIND]" become callouts: the marker's text goes from
  // the tree, and the quote is remembered with its header.
  void findAlerts(cmark_node* root) {
    // The quotes are gathered first and changed afterwards, because freeing nodes under a live
    // iterator could leave it on a freed one. What is freed below is inline content and a
    // paragraph left empty, neither of which can hold another gathered quote.
    std::vector<cmark_node*> quotes;
    {
      std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
      for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;)
        if (event == CMARK_EVENT_ENTER &&
            cmark_node_get_type(cmark_iter_get_node(iter.get())) == CMARK_NODE_BLOCK_QUOTE)
          quotes.push_back(cmark_iter_get_node(iter.get()));
    }
    for (cmark_node* quote : quotes) {
      cmark_node* paragraph = cmark_node_first_child(quote);
      if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) continue;
      std::string line;
      cmark_node* end = cmark_node_first_child(paragraph);
      // One line of text can be split over several text nodes, so they are joined before the
      // marker is looked for. The loop stops at the first node of another type.
      for (; end && cmark_node_get_type(end) == CMARK_NODE_TEXT; end = cmark_node_next(end)) line += literalOf(end);
      // Only a line break or the end of the paragraph may follow the marker. With emphasis or a
      // link on the same line the quote stays a quote.
      if (end && cmark_node_get_type(end) != CMARK_NODE_SOFTBREAK && cmark_node_get_type(end) != CMARK_NODE_LINEBREAK)
        continue;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      const auto header = MarkdownRenderer::calloutHeader(text::decodeUtf8(line));
      // A header with anything in `written` is refused, so a quote becomes a callout only when the
      // marker has its line to itself.
      if (!header || !header->written.empty() || line.find('\n') != std::string::npos) continue;
      if (end) end = cmark_node_next(end);  // the line break goes with the marker
      for (cmark_node* node = cmark_node_first_child(paragraph); node != end;) {
        // The next node is fetched before this one is freed, since its link goes with it.
        cmark_node* next = cmark_node_next(node);
        cmark_node_free(node);
        node = next;
      }
      // When the marker was all the paragraph held, the paragraph goes too; otherwise the
      // callout's body would begin with an empty "<p></p>".
      if (!cmark_node_first_child(paragraph)) cmark_node_free(paragraph);
      alerts_.emplace(quote, *header);
    }
  }

  // ---- The walk ----
  void walk(cmark_node* root) {
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      const bool entering = event == CMARK_EVENT_ENTER;
      // While an image is open its descendants go to plainNode(). Its own exit clears `plain_` and
      // falls through to visit(), which must still close the tag. Only that same node ends the
      // state, so an image nested in the description adds its text and nothing more.
      if (plain_) {
        if (node == plain_ && !entering) {
          plain_ = nullptr;
        } else {
          plainNode(node, entering);
          continue;
        }
      }
      // Unlike an image's exit, the exit of a skipped node is swallowed as well, because the node
      // was written whole when it was entered.
      if (skipTo_) {
        if (node == skipTo_ && !entering) skipTo_ = nullptr;
        continue;
      }
      // The position is taken before the block writes anything, and only at the start of a line.
      // The first block of an empty output gets no cut, nor does one that follows output without a
      // final line feed.
      if (entering && sanitizing_ && isTopLevel(node) && out_.ends_with('\n')) cuts_.push_back(out_.size());
      visit(iter.get(), node, entering);
    }
  }

  // Inside an image: only the text of its description, for alt.
  void plainNode(cmark_node* node, bool entering) {
    if (!entering) return;
    switch (cmark_node_get_type(node)) {
      // The text lands inside the open alt attribute, so it is escaped and maths is given as
      // source. Emphasis and links add no tags, but the text within them is still visited.
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: appendText(out_, literalOf(node), true); break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK: out_ += ' '; break;
      default: break;
    }
  }

  bool isTopLevel(cmark_node* node) const {
    cmark_node* parent = cmark_node_parent(node);
    return parent && cmark_node_get_type(parent) == CMARK_NODE_DOCUMENT;
  }

  void visit(cmark_iter* iter, cmark_node* node, bool entering) {
    const cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
      case CMARK_NODE_DOCUMENT: break;
      case CMARK_NODE_BLOCK_QUOTE: blockQuote(node, entering); break;
      case CMARK_NODE_LIST: list(node, entering); break;
      case CMARK_NODE_ITEM: item(node, entering); break;
      case CMARK_NODE_HEADING: heading(node, entering); break;
      case CMARK_NODE_CODE_BLOCK: codeBlock(node); break;
      case CMARK_NODE_HTML_BLOCK: {
        const std::string_view html = literalOf(node);
        if (isComment(html)) break;
        cr();
        out_ += closedRawHtml(restored(html));
        cr();
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        cr();
        out_ += "<hr" + blockAttributes(node, false) + " />\n";
        break;
      case CMARK_NODE_PARAGRAPH: paragraph(iter, node, entering); break;
      case CMARK_NODE_FOOTNOTE_DEFINITION: footnoteDefinition(node, entering); break;
      case CMARK_NODE_TEXT:
        appendText(out_, rawCodeOpen_ > 0 ? std::string(literalOf(node)) : withEmoji(literalOf(node)), false);
        break;
      case CMARK_NODE_LINEBREAK: out_ += "<br />\n"; break;
      case CMARK_NODE_SOFTBREAK: out_ += '\n'; break;
      case CMARK_NODE_CODE: codeSpan(node); break;
      case CMARK_NODE_HTML_INLINE: {
        const std::string_view html = literalOf(node);
        if (!isComment(html)) out_ += closedRawHtml(restored(html));
        countRawCode(html);
        break;
      }
      case CMARK_NODE_STRONG: out_ += entering ? "<strong>" : "</strong>"; break;
      case CMARK_NODE_EMPH: out_ += entering ? "<em>" : "</em>"; break;
      case CMARK_NODE_LINK: link(node, entering); break;
      case CMARK_NODE_IMAGE: image(node, entering); break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (entering) footnoteReference(node);
        break;
      default: extensionNode(node, entering); break;
    }
  }

  // Raw HTML's <code>, <tt> and <pre> tags in a block's inlines, which keep shortcodes as text
  // there as GitHub keeps them; each block starts with none open.
  void countRawCode(std::string_view html) {
    const bool end = html.starts_with("</");
    const std::string_view name = html.substr(end ? 2 : 1);
    for (const std::string_view code : {"code", "tt", "pre"}) {
      if (name.size() <= code.size() ||
          !std::equal(code.begin(), code.end(), name.begin(), [](char a, char b) { return a == (b | 0x20); }))
        continue;
      const char after = name[code.size()];
      if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '/') continue;
      if (end) rawCodeOpen_ = rawCodeOpen_ > 0 ? rawCodeOpen_ - 1 : 0;
      else ++rawCodeOpen_;
    }
  }

  void blockQuote(cmark_node* node, bool entering) {
    const auto alert = alerts_.find(node);
    if (alert == alerts_.end()) {
      cr();
      out_ +=
          entering ? "<blockquote" + blockAttributes(node, false) + kDirAuto + ">\n" : std::string("</blockquote>\n");
      return;
    }
    cr();
    if (!entering) {
      out_ += text::toUtf8(MarkdownRenderer::kCalloutEnd);
      return;
    }
    std::u16string start;
    MarkdownRenderer::appendCalloutStart(start, alert->second, {}, false);
    std::string html = text::toUtf8(start);
    // The callout's element holds the document's blocks, so it is marked rather than kept whole;
    // its title is the renderer's own.
    const std::size_t titleAt = html.find("<p");
    std::string opening = html.substr(0, titleAt);
    opening.insert(4, blockAttributes(node, false) + (blockAttributes(node, false).empty() ? trust_ : ""));
    opening.insert(opening.find('>'), kDirAuto);
    out_ += opening;
    own(html.substr(titleAt));
  }

  void list(cmark_node* node, bool entering) {
    const bool bullet = cmark_node_get_list_type(node) == CMARK_BULLET_LIST;
    if (!entering) {
      out_ += bullet ? "</ul>\n" : "</ol>\n";
      return;
    }
    cr();
    const std::string attributes = blockAttributes(node, false);
    const int start = cmark_node_get_list_start(node);
    if (bullet) out_ += "<ul" + attributes + kDirAuto + ">\n";
    else if (start == 1) out_ += "<ol" + attributes + kDirAuto + ">\n";
    else if (attributes.empty()) out_ += "<ol start=\"" + std::to_string(start) + "\"" + kDirAuto + ">\n";
    else out_ += "<ol" + attributes + " start=\"" + std::to_string(start) + "\"" + kDirAuto + ">\n";
  }

  void item(cmark_node* node, bool entering) {
    if (!entering) {
      out_ += "</li>\n";
      return;
    }
    cr();
    if (!isExtensionNode(node, "tasklist")) {
      out_ += "<li>";
      return;
    }
    // A task item: no bullet beside its box (the class), and a box that a screen reader names.
    out_ += "<li" + trust_ + " class=\"task-list-item\">";
    own(cmark_gfm_extensions_get_tasklist_item_checked(node)
            ? "<input type=\"checkbox\" checked=\"\" disabled=\"\" aria-label=\"Task\" />"
            : "<input type=\"checkbox\" disabled=\"\" aria-label=\"Task\" />");
    out_ += ' ';
  }

  // The text a browser shows of a node's descendants, maths as its source: what a heading's id is
  // made from. An image shows none (its description is an attribute), as GitHub's ids leave out
  // the alt text of a heading's badges.
  std::string plainText(cmark_node* node) {
    std::string text;
    cmark_node* image = nullptr;  // the image being passed over
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(node), cmark_iter_free);
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* child = cmark_iter_get_node(iter.get());
      const cmark_node_type type = cmark_node_get_type(child);
      if (image) {
        if (child == image && event == CMARK_EVENT_EXIT) image = nullptr;
        continue;
      }
      if (event != CMARK_EVENT_ENTER) continue;
      if (type == CMARK_NODE_IMAGE) image = child;
      else if (type == CMARK_NODE_TEXT) text += restored(withEmoji(literalOf(child)));
      else if (type == CMARK_NODE_CODE) text += restored(literalOf(child));
      else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) text += ' ';
    }
    return text;
  }

  void heading(cmark_node* node, bool entering) {
    const char level = static_cast<char>('0' + cmark_node_get_heading_level(node));
    if (!entering) {
      out_ += std::string("</h") + level + ">\n";
      return;
    }
    rawCodeOpen_ = 0;
    cr();
    out_ += std::string("<h") + level;
    const std::string text = plainText(node);
    const std::string slug = headingIds_.unique(headingSlug(text));
    const std::string attributes = blockAttributes(node, true);
    if (!slug.empty() || !attributes.empty()) out_ += trust_;
    if (!slug.empty()) {
      out_ += " id=\"";
      appendEscaped(out_, slug);
      out_ += '"';
    }
    out_ += std::string_view(attributes).substr(attributes.empty() ? 0 : trust_.size());
    out_ += kDirAuto;
    out_ += '>';
    if (!slug.empty()) own(headingAnchor(slug, text));
  }

  void codeBlock(cmark_node* node) {
    const std::string_view info = cmark_node_get_fence_info(node) ? cmark_node_get_fence_info(node) : "";
    const std::string_view literal = literalOf(node);
    std::size_t firstWord = 0;
    while (firstWord < info.size() && info[firstWord] != ' ' && info[firstWord] != '\t' && info[firstWord] != '\n')
      ++firstWord;
    const std::string_view language = info.substr(0, firstWord);
    if (const auto placeholder = placeholderAt(info, 0); placeholder && placeholder->index < maths_.size()) {
      ownBlock(node, maths_[placeholder->index].html, false);
      return;
    }
    if (isVerbatimBlock(language)) {
      const std::u16string body = text::decodeUtf8(restored(literal));
      std::vector<std::u16string_view> lines;
      for (std::size_t start = 0; start < body.size();) {
        const std::size_t feed = body.find(u'\n', start);
        const std::size_t end = feed == std::u16string::npos ? body.size() : feed;
        lines.push_back(std::u16string_view(body).substr(start, end - start));
        start = end + 1;
      }
      std::u16string html;
      const int line = cmark_node_get_start_line(node) - 1;
      MarkdownRenderer::appendVerbatimBlock(
          html, text::decodeUtf8(language), lines,
          options_.sourceMap ? MarkdownRenderer::LineMap(std::span<const int>(&line, 1)) : std::nullopt, 0);
      ownBlock(node, text::toUtf8(html), false);
      return;
    }
    // A line wider than the column scrolls: the keyboard can reach the block to scroll it.
    std::string html = "<pre tabindex=\"0\"><code";
    if (!language.empty()) {
      html += " class=\"language-";
      appendEscaped(html, restored(language));
      html += '"';
    }
    html += '>';
    const std::string code = restored(literal);
    // Highlighted code is the same text in classed spans; the literal's last line feed stays plain.
    const std::string_view lines = std::string_view(code).substr(0, code.size() - (code.ends_with('\n') ? 1 : 0));
    std::optional<std::string> coloured;
    if (highlight::Scope::active() && !lines.empty())
      coloured = highlight::codeHtml(highlight::languageWord(restored(info)), lines);
    if (coloured) {
      html += *coloured;
      if (lines.size() < code.size()) html += '\n';
    } else {
      appendEscaped(html, code);
    }
    html += "</code></pre>\n";
    // A diagram is drawn in place of its code, which stays only when it cannot be drawn.
    if (language == "mermaid" && diagrams::Scope::active()) {
      ownBlock(node, diagrams::blockHtml(code, html), false);
      return;
    }
    ownBlock(node, std::move(html), true);
  }

  static bool isVerbatimBlock(std::string_view language) {
    for (const std::string_view name : {"math", "colors", "colours", "palette", "scale", "shades", "tints", "contrast"})
      if (language == name) return true;
    return false;
  }

  void paragraph(cmark_iter* iter, cmark_node* node, bool entering) {
    rawCodeOpen_ = 0;
    cmark_node* parent = cmark_node_parent(node);
    cmark_node* grandparent = parent ? cmark_node_parent(parent) : nullptr;
    const bool tight =
        grandparent && cmark_node_get_type(grandparent) == CMARK_NODE_LIST && cmark_node_get_list_tight(grandparent);
    if (entering) {
      if (const Maths* maths = displayBlockOnly(node)) {
        ownBlock(node, maths->html, false);
        skipTo_ = node;
        (void)iter;
        return;
      }
      if (!tight) {
        cr();
        out_ += "<p" + blockAttributes(node, true) + ">";
      }
      return;
    }
    const bool lastOfFootnote =
        parent && cmark_node_get_type(parent) == CMARK_NODE_FOOTNOTE_DEFINITION && !cmark_node_next(node);
    if (lastOfFootnote) {
      out_ += ' ';
      footnoteBackReference(parent);
    }
    if (!tight) out_ += "</p>\n";
  }

  void codeSpan(cmark_node* node) {
    const std::string literal = restored(literalOf(node));
    std::u16string html;
    MarkdownRenderer::appendCodeSpan(html, text::decodeUtf8(literal));
    // A bare "<code>" means the dialect made nothing special of the span, so it is written here
    // with cmark's escaping. Any other result may carry attributes of the renderer's own and goes
    // through own().
    if (html.starts_with(u"<code>")) {
      out_ += "<code>";
      appendEscaped(out_, literal);
      out_ += "</code>";
    } else {
      own(text::toUtf8(html));
    }
  }

  // An address as a rewrite on this thread makes it. A body that is sanitised has every address
  // rewritten there, raw HTML's too, and only there.
  std::string rewritten(std::string url) const {
    // Rewriting here as well as in the sanitiser would change an address twice.
    if (sanitizing_ || !AddressRewrite::active()) return url;
    auto other = AddressRewrite::of(url);
    return other ? std::move(*other) : url;
  }

  void link(cmark_node* node, bool entering) {
    if (!entering) {
      out_ += "</a>";
      return;
    }
    out_ += "<a href=\"";
    const std::string url = restored(cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
    if (isAllowedUrl(url)) appendHref(out_, rewritten(url));
    const std::string title = restored(cmark_node_get_title(node) ? cmark_node_get_title(node) : "");
    if (!title.empty()) {
      out_ += "\" title=\"";
      appendEscaped(out_, title);
    }
    out_ += "\">";
  }

  void image(cmark_node* node, bool entering) {
    if (entering) {
      out_ += "<img src=\"";
      const std::string url = restored(cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
      if (isAllowedUrl(url)) appendHref(out_, rewritten(url));
      out_ += "\" alt=\"";
      plain_ = node;
      return;
    }
    const std::string title = restored(cmark_node_get_title(node) ? cmark_node_get_title(node) : "");
    if (!title.empty()) {
      out_ += "\" title=\"";
      appendEscaped(out_, title);
    }
    out_ += "\" />";
  }

  void footnoteDefinition(cmark_node* node, bool entering) {
    if (entering) {
      if (footnoteIndex_ == 0) {
        // Labelled as GitHub labels them: a heading screen readers read and the page hides.
        out_ += "<section" + trust_ + " class=\"footnotes\" data-footnotes>\n";
        own("<h2 id=\"" + headingIds_.unique("footnote-label") + "\" class=\"sr-only\">Footnotes</h2>\n");
        out_ += "<ol>\n";
      }
      ++footnoteIndex_;
      out_ += "<li" + trust_ + " id=\"fn-";
      appendHref(out_, std::string_view(reinterpret_cast<const char*>(node->as.literal.data),
                                        static_cast<std::size_t>(node->as.literal.len)));
      out_ += "\">\n";
      return;
    }
    if (footnoteBackReference(node)) out_ += '\n';
    out_ += "</li>\n";
  }

  // Writes the links back once for each definition: false means they are there already. The last
  // paragraph calls it first and the definition's exit again, and the second call does nothing
  // because `writtenFootnote_` has caught up with `footnoteIndex_`.
  bool footnoteBackReference(cmark_node* definition) {
    if (writtenFootnote_ >= footnoteIndex_) return false;
    writtenFootnote_ = footnoteIndex_;
    const std::string_view label(reinterpret_cast<const char*>(definition->as.literal.data),
                                 static_cast<std::size_t>(definition->as.literal.len));
    std::string html = "<a href=\"#fnref-";
    appendHref(html, label);
    html += "\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a>";
    // One link for each place that refers to the note. With three references they lead to
    // "#fnref-x", "#fnref-x-2" and "#fnref-x-3", the ids that footnoteReference() writes, so the
    // two must change together.
    for (int k = 2; k <= definition->footnote.def_count; ++k) {
      html += " <a href=\"#fnref-";
      appendHref(html, label);
      const std::string number = std::to_string(k);
      html += '-';
      html += number;
      html +=
          "\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩<sup "
          "class=\"footnote-ref\">";
      html += number;
      html += "</sup></a>";
    }
    own(html);
    return true;
  }

  void footnoteReference(cmark_node* node) {
    cmark_node* definition = node->parent_footnote_def;
    const std::string_view label = definition
                                       ? std::string_view(reinterpret_cast<const char*>(definition->as.literal.data),
                                                          static_cast<std::size_t>(definition->as.literal.len))
                                       : std::string_view();
    // The address and id come from the definition's label, so that they match its "fn-" id, while
    // the visible text is the literal of the reference itself.
    std::string html = "<sup class=\"footnote-ref\"><a href=\"#fn-";
    appendHref(html, label);
    html += "\" id=\"fnref-";
    appendHref(html, label);
    if (node->footnote.ref_ix > 1) html += "-" + std::to_string(node->footnote.ref_ix);
    html += "\" data-footnote-ref>";
    appendHref(html, std::string_view(reinterpret_cast<const char*>(node->as.literal.data),
                                      static_cast<std::size_t>(node->as.literal.len)));
    html += "</a></sup>";
    own(html);
  }

  void extensionNode(cmark_node* node, bool entering) {
    if (isExtensionNode(node, "strikethrough")) {
      out_ += entering ? "<del>" : "</del>";
    } else if (isExtensionNode(node, "table")) {
      if (entering) {
        cr();
        // A table wider than the column scrolls: the keyboard can reach it to scroll it.
        out_ += "<table" + blockAttributes(node, false) + " tabindex=\"0\">";
        tableBody_ = false;
        alignments_ = cmark_gfm_extensions_get_table_alignments(node);
        columns_ = cmark_gfm_extensions_get_table_columns(node);
      } else {
        if (tableBody_) {
          cr();
          out_ += "</tbody>";
          cr();
        }
        cr();
        out_ += "</table>";
        cr();
      }
    } else if (isExtensionNode(node, "table_header") || isExtensionNode(node, "table_row")) {
      const bool header = cmark_gfm_extensions_get_table_row_is_header(node);
      if (entering) {
        cr();
        if (header) {
          out_ += "<thead>";
          cr();
        } else if (!tableBody_) {
          out_ += "<tbody>";
          cr();
          tableBody_ = true;
        }
        out_ += "<tr>";
        cr();
        cell_ = 0;
        headerRow_ = header;
      } else {
        cr();
        out_ += "</tr>";
        if (header) {
          cr();
          out_ += "</thead>";
        }
        cr();
      }
    } else if (isExtensionNode(node, "table_cell")) {
      if (entering) {
        rawCodeOpen_ = 0;
        cr();
        out_ += headerRow_ ? "<th" : "<td";
        const uint8_t align = alignments_ && cell_ < columns_ ? alignments_[cell_] : 0;
        ++cell_;
        if (align == 'l') out_ += " align=\"left\"";
        else if (align == 'c') out_ += " align=\"center\"";
        else if (align == 'r') out_ += " align=\"right\"";
        out_ += '>';
      } else {
        out_ += headerRow_ ? "</th>" : "</td>";
        cr();
      }
    }
  }

  const std::vector<Maths>& maths_;
  std::string_view original_;
  RenderOptions options_;
  std::string out_;
  bool sanitizing_ = false;
  TrustedHtml trusted_;
  std::string trust_;  // the trust attribute, when sanitising
  std::vector<std::size_t> lineStarts_;
  std::vector<std::size_t> cuts_;
  std::unordered_map<cmark_node*, MarkdownRenderer::CalloutHeader> alerts_;
  HeadingIds headingIds_;
  cmark_node* plain_ = nullptr;   // the image whose description is being written as alt
  cmark_node* skipTo_ = nullptr;  // a node already written whole, skipped until its exit
  int footnoteIndex_ = 0, writtenFootnote_ = 0;
  int rawCodeOpen_ = 0;  // see countRawCode
  bool tableBody_ = false, headerRow_ = false;
  uint8_t* alignments_ = nullptr;
  uint16_t columns_ = 0, cell_ = 0;
};

}  // namespace

std::string headingSlug(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII alone, the usual heading: the same rule without decoding. Letters lower-cased, digits,
    // '-' and '_' kept, a space a '-', every other character (punctuation, symbols) dropped.
    std::string slug;
    slug.reserve(text.size());
    for (const char c : text) {
      if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c + 32);
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') slug += c;
      else if (c == ' ') slug += '-';
    }
    return slug;
  }
  const std::u16string lower = text::toLower(text::decodeUtf8(text));
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    char32_t c = lower[i];
    std::size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lower.size() && lower[i + 1] >= 0xDC00 && lower[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (lower[i + 1] - 0xDC00);
      units = 2;
    }
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (c == U' ') slug += '-';
    else if (c == U'-' || c == U'_' || (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0)
      text::appendUtf8(slug, std::u16string_view(lower).substr(i, units));
    i += units;
  }
  return slug;
}

std::string renderBody(std::string_view bytes, RenderOptions options) {
  std::string source;
  std::string frontMatterHtml;
  std::string_view text = bytes;
  if (const auto front = frontMatter(bytes)) {
    // The block's lines stay, blank, so that every later line keeps its number.
    frontMatterHtml = front->html;
    source.assign(front->lines, '\n');
    source.append(bytes.substr(front->bytes));
    text = source;
  }
  ProtectedSource protectedSource = protectMaths(text, options.sourceMap);
  std::string().swap(source);

  // Links and images follow one rule wherever they come from: Markdown, raw HTML (the sanitiser's
  // own check) and the labels of design blocks.
  const AddressPolicy policy(isAllowedUrl);
  const int parseOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;
  // The parser and its tree live in the arena, and go with it: the tree is not freed node by node.
  ParseArena arena;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new_with_mem(parseOptions, arena.mem()), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
    if (const cmark_syntax_extension* found = extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), std::strcmp(name, "table") == 0
                                                             ? guardedTableExtension(*found)
                                                             : const_cast<cmark_syntax_extension*>(found));
  cmark_parser_feed(parser.get(), protectedSource.text.data(), protectedSource.text.size());
  cmark_node* const root = finishedDocument(parser.get());
  // The parser stops a run of text at each character an extension may start with (':' among them),
  // so a shortcode may span several text nodes: they are joined first.
  cmark_consolidate_text_nodes(root);
  std::string().swap(protectedSource.text);
  Walker::Walked walked = Walker(protectedSource, bytes, options).render(root, frontMatterHtml);
  // The tree is the largest thing a render holds: it goes before the sanitiser runs.
  parser.reset();
  arena.release();
  if (!walked.sanitizing) return std::move(walked.html);
  return withRawHeadingIds(sanitizeHtml(walked.html, walked.trusted, walked.cuts), walked.headingIds);
}

}  // namespace gfm

}  // namespace tolvu
