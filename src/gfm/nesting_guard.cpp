// The estimate follows the tree builder's rules where they close elements (end tags within their
// scope, `<p>` closed by blocks, list items and cells closed by their siblings, formatting
// elements by their end tags and markers) and otherwise assumes the element stays open: it may
// count more open elements than the parser holds, never many fewer.
#include "gfm/nesting_guard.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tolvu {

namespace gfm {

namespace {

// The traits are bits because one tag can hold several: `<td>` is special, a scope boundary and a
// marker at once. Estimate tests them with `&`, so a new trait needs a bit of its own.
enum Trait : unsigned {
  voidElement = 1u << 0,
  rawText = 1u << 1,        // its content is text up to its end tag (outside SVG and MathML)
  formatting = 1u << 2,     // kept in the list of active formatting elements
  special = 1u << 3,        // stops the search of an ordinary end tag, and of `<li>`, `<dd>`, `<dt>`
  scopeBoundary = 1u << 4,  // ends the default scope
  closesParagraph = 1u << 5,
  marker = 1u << 6,  // puts a marker in the list of active formatting elements
  foreignRoot = 1u << 7,
};

using TraitTable = std::array<unsigned, GUMBO_TAG_LAST + 1>;

// The table is built once, on the first call, and indexed directly by Gumbo's tag number. It has
// GUMBO_TAG_LAST + 1 entries, so every enum value has a slot, GUMBO_TAG_UNKNOWN included; a tag
// that no list below names keeps 0 and is treated as an ordinary element.
const TraitTable& traits() {
  static const TraitTable table = [] {
    TraitTable t{};
    const auto mark = [&t](unsigned trait, std::initializer_list<GumboTag> tags) {
      for (const GumboTag tag : tags) t[tag] |= trait;
    };
    // These hold no content, so open() lets them through without putting them on the stack;
    // counting them would make a page of many `<br>` look deeply nested.
    mark(voidElement, {GUMBO_TAG_AREA,  GUMBO_TAG_BASE,   GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                       GUMBO_TAG_COL,   GUMBO_TAG_EMBED,  GUMBO_TAG_FRAME,    GUMBO_TAG_HR,      GUMBO_TAG_IMAGE,
                       GUMBO_TAG_IMG,   GUMBO_TAG_INPUT,  GUMBO_TAG_KEYGEN,   GUMBO_TAG_LINK,    GUMBO_TAG_META,
                       GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK,    GUMBO_TAG_WBR,     GUMBO_TAG_ISINDEX});
    mark(rawText, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                   GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT});
    // No tag here may also be a marker or a foreign root: endFormatting() erases such an element
    // straight from the stack, without the bookkeeping that pop() does for those two traits.
    mark(formatting,
         {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
          GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U});
    mark(special, {GUMBO_TAG_ADDRESS,
                   GUMBO_TAG_APPLET,
                   GUMBO_TAG_AREA,
                   GUMBO_TAG_ARTICLE,
                   GUMBO_TAG_ASIDE,
                   GUMBO_TAG_BASE,
                   GUMBO_TAG_BASEFONT,
                   GUMBO_TAG_BGSOUND,
                   GUMBO_TAG_BLOCKQUOTE,
                   GUMBO_TAG_BODY,
                   GUMBO_TAG_BR,
                   GUMBO_TAG_BUTTON,
                   GUMBO_TAG_CAPTION,
                   GUMBO_TAG_CENTER,
                   GUMBO_TAG_COL,
                   GUMBO_TAG_COLGROUP,
                   GUMBO_TAG_DD,
                   GUMBO_TAG_DETAILS,
                   GUMBO_TAG_DIR,
                   GUMBO_TAG_DIV,
                   GUMBO_TAG_DL,
                   GUMBO_TAG_DT,
                   GUMBO_TAG_EMBED,
                   GUMBO_TAG_FIELDSET,
                   GUMBO_TAG_FIGCAPTION,
                   GUMBO_TAG_FIGURE,
                   GUMBO_TAG_FOOTER,
                   GUMBO_TAG_FORM,
                   GUMBO_TAG_FRAME,
                   GUMBO_TAG_FRAMESET,
                   GUMBO_TAG_H1,
                   GUMBO_TAG_H2,
                   GUMBO_TAG_H3,
                   GUMBO_TAG_H4,
                   GUMBO_TAG_H5,
                   GUMBO_TAG_H6,
                   GUMBO_TAG_HEAD,
                   GUMBO_TAG_HEADER,
                   GUMBO_TAG_HGROUP,
                   GUMBO_TAG_HR,
                   GUMBO_TAG_HTML,
                   GUMBO_TAG_IFRAME,
                   GUMBO_TAG_IMG,
                   GUMBO_TAG_INPUT,
                   GUMBO_TAG_ISINDEX,
                   GUMBO_TAG_KEYGEN,
                   GUMBO_TAG_LI,
                   GUMBO_TAG_LINK,
                   GUMBO_TAG_LISTING,
                   GUMBO_TAG_MAIN,
                   GUMBO_TAG_MARQUEE,
                   GUMBO_TAG_MENU,
                   GUMBO_TAG_META,
                   GUMBO_TAG_NAV,
                   GUMBO_TAG_NOEMBED,
                   GUMBO_TAG_NOFRAMES,
                   GUMBO_TAG_NOSCRIPT,
                   GUMBO_TAG_OBJECT,
                   GUMBO_TAG_OL,
                   GUMBO_TAG_P,
                   GUMBO_TAG_PARAM,
                   GUMBO_TAG_PLAINTEXT,
                   GUMBO_TAG_PRE,
                   GUMBO_TAG_SCRIPT,
                   GUMBO_TAG_SECTION,
                   GUMBO_TAG_SELECT,
                   GUMBO_TAG_SOURCE,
                   GUMBO_TAG_STYLE,
                   GUMBO_TAG_SUMMARY,
                   GUMBO_TAG_TABLE,
                   GUMBO_TAG_TBODY,
                   GUMBO_TAG_TD,
                   GUMBO_TAG_TEMPLATE,
                   GUMBO_TAG_TEXTAREA,
                   GUMBO_TAG_TFOOT,
                   GUMBO_TAG_TH,
                   GUMBO_TAG_THEAD,
                   GUMBO_TAG_TITLE,
                   GUMBO_TAG_TR,
                   GUMBO_TAG_TRACK,
                   GUMBO_TAG_UL,
                   GUMBO_TAG_WBR,
                   GUMBO_TAG_XMP,
                   GUMBO_TAG_MI,
                   GUMBO_TAG_MO,
                   GUMBO_TAG_MN,
                   GUMBO_TAG_MS,
                   GUMBO_TAG_MTEXT,
                   GUMBO_TAG_ANNOTATION_XML,
                   GUMBO_TAG_FOREIGNOBJECT,
                   GUMBO_TAG_DESC});
    // The table is keyed by tag alone, not by namespace, so the MathML and SVG names stand beside
    // the HTML ones, and `<title>` is a boundary wherever it occurs.
    mark(scopeBoundary, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                         GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_MI,
                         GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML,
                         GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE});
    mark(closesParagraph,
         {GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
          GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
          GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
          GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
          GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_H1,         GUMBO_TAG_H2,
          GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,         GUMBO_TAG_PRE,
          GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_TABLE,  GUMBO_TAG_HR,         GUMBO_TAG_XMP,
          GUMBO_TAG_PLAINTEXT});
    // Each of these starts a fresh count of formatting elements: kMaxFormatting applies to what
    // follows the latest marker, not to the whole document.
    mark(marker, {GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                  GUMBO_TAG_CAPTION});
    mark(foreignRoot, {GUMBO_TAG_SVG, GUMBO_TAG_MATH});
    return t;
  }();
  return table;
}

// These helpers compare ASCII values and do not consult the locale, so bytes of multi-byte UTF-8
// characters match none of them.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first because std::equal is given no end for `b` and would otherwise read
// past a shorter one.
bool equalFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// One scanned tag. `name` is a view into the scanned markup and so is valid only as long as that
// markup is.
struct Tag {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string_view name;  // as written; compared without case
  bool end = false;
  bool selfClosing = false;
  // A half-open range from the `<` to one past the `>`: a `<b>` at byte 10 gives 10 and 13.
  // boundNesting() resumes its scan at `end_` and cuts exactly this range when the tag is refused.
  std::size_t begin = 0, end_ = 0;  // the tag's bytes
};

// The tag whose `<` is at `at` (followed by a letter, or `/` and a letter); nullopt when the
// input ends inside it (the tokenizer then drops it).
std::optional<Tag> readTag(std::string_view html, std::size_t at) {
  Tag tag;
  tag.begin = at;
  std::size_t i = at + 1;
  // The read is within bounds because boundNesting() stops when the `<` is the last byte.
  if (html[i] == '/') {
    tag.end = true;
    ++i;
  }
  const std::size_t nameStart = i;
  while (i < html.size() && !isSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  tag.name = html.substr(nameStart, i - nameStart);
  // The name is not null-terminated, so the lookup that takes a length is needed. Names Gumbo does
  // not know all become GUMBO_TAG_UNKNOWN, which is why the written name is kept as well.
  tag.tag = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
  // Each round skips separators, then reads one attribute. Attributes have to be parsed, not just
  // skipped to the next `>`, because a quoted value may hold one: `<a title="x>y">` ends at the
  // second `>`.
  while (true) {
    while (i < html.size() && (isSpace(html[i]) || html[i] == '/')) {
      // Only a slash directly before the `>` counts: in `<g / >` the space after the slash sets
      // this back to false.
      tag.selfClosing = html[i] == '/';
      ++i;
    }
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>') break;
    tag.selfClosing = false;
    // Stepping over one character unconditionally also guarantees progress: with a stray `=` here,
    // the name loop below would stop at once.
    ++i;  // the first character of a name may be `=`
    while (i < html.size() && !isSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < html.size() && isSpace(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && isSpace(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        // An unclosed quote swallows the rest of the input, so the tag never ends.
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else {
        while (i < html.size() && !isSpace(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  tag.end_ = i + 1;
  return tag;
}

// Where the raw text of `name` that starts at `from` ends: at its end tag, else at the end.
std::size_t rawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    // The character after the name decides: within `<script>`, `</scripts>` is still text, while
    // `</script >` and `</SCRIPT/` end it. A name cut off by the end of the input fails the size
    // check.
    const std::size_t after = i + 2 + name.size();
    if (after <= html.size() && equalFolded(html.substr(i + 2, name.size()), name) &&
        (after == html.size() || isSpace(html[after]) || html[after] == '/' || html[after] == '>'))
      return i;
  }
  return html.size();
}

// A model of the parser's two lists, with tags but no tree. boundNesting() feeds it every start
// and end tag it finds, in document order; `stack_`, `formatting_` and `foreign_` must change
// together, so ordinary removals go through pop().
class Estimate {
 public:
  // Whether the start tag may open an element: false when it would pass a bound.
  bool open(const Tag& tag) {
    const unsigned trait = traits()[tag.tag];
    // True means that the tag stays in the markup, not that something was opened; the early
    // returns here leave the estimate unchanged.
    if (trait & voidElement) return true;
    // The implied closings below are rules for HTML content. Inside SVG or MathML they are
    // skipped, and there a self-closing tag really closes itself, whereas `<div/>` in HTML still
    // opens a `<div>`.
    if (foreign_ == 0) {
      // Outside a table the tree builder ignores the table's own start tags: a cell there is no
      // marker that would end the formatting elements before it.
      switch (tag.tag) {
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
          if (std::none_of(stack_.begin(), stack_.end(), [](const Open& open) {
                return open.tag == GUMBO_TAG_TABLE || open.tag == GUMBO_TAG_TEMPLATE;
              }))
            return true;
          break;
        default: break;
      }
      // A `<button>` shields the paragraph around it: `<p><div>` closes the `<p>`,
      // `<p><button><div>` does not.
      if (trait & closesParagraph) closeInScope(GUMBO_TAG_P, GUMBO_TAG_BUTTON);
      switch (tag.tag) {
        case GUMBO_TAG_LI: closeListItem({GUMBO_TAG_LI}); break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT: closeListItem({GUMBO_TAG_DD, GUMBO_TAG_DT}); break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH: closeWithinTable({GUMBO_TAG_TD, GUMBO_TAG_TH}); break;
        case GUMBO_TAG_TR: closeWithinTable({GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR}); break;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
          closeWithinTable(
              {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT});
          break;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
          // Only an `<option>` on top of the stack is closed; one with another element open inside
          // it stays.
          if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION) pop();
          break;
        // A second `<a>` ends the first, so a run of unclosed links does not add one formatting
        // entry for each.
        case GUMBO_TAG_A: endFormatting(GUMBO_TAG_A); break;
        case GUMBO_TAG_NOBR: endFormatting(GUMBO_TAG_NOBR); break;
        default: break;
      }
    } else if (tag.selfClosing) {
      return true;
    }
    // Tested after the implied closings, so siblings do not add up: with 256 elements open and an
    // `<li>` on top, another `<li>` first pops that one, finds 255 and is accepted. Without such a
    // closing the 257th is refused.
    if (stack_.size() >= kMaxNesting) return false;
    if (trait & formatting) {
      // Both refusals come before anything is pushed, so a refused tag leaves no entry in one list
      // that the other lacks.
      if (formattingAfterMarker() >= kMaxFormatting) return false;
      formatting_.push_back(tag.tag);
    }
    // The marker goes into the list together with its element on the stack; pop() relies on this
    // pairing when it clears the list back to the marker.
    if (trait & marker) formatting_.push_back(GUMBO_TAG_LAST);
    if (trait & foreignRoot) ++foreign_;
    stack_.push_back({tag.tag, tag.name});
    return true;
  }

  bool inForeign() const { return foreign_ > 0; }

  // Picks the search rule by the kind of end tag. An end tag that finds no match in its scope
  // changes nothing, and unlike start tags, end tags are not removed from the markup.
  void close(const Tag& tag) {
    const unsigned trait = traits()[tag.tag];
    // `</body>` and `</html>` do not take their elements off the parser's stack, and `</br>` is
    // read as a `<br>`, so none of them closes anything here.
    if (tag.tag == GUMBO_TAG_BODY || tag.tag == GUMBO_TAG_HTML || tag.tag == GUMBO_TAG_BR) return;
    if (trait & formatting) {
      endFormatting(tag.tag);
    } else if (tag.tag == GUMBO_TAG_P) {
      closeInScope(GUMBO_TAG_P, GUMBO_TAG_BUTTON);
    } else if (tag.tag == GUMBO_TAG_LI) {
      // A nested list hides the outer item: in `<li><ul></li>` the `<ul>` is met first and the
      // outer `<li>` stays open.
      closeInScope(GUMBO_TAG_LI, GUMBO_TAG_UL, GUMBO_TAG_OL);
    } else if (trait & special) {
      // GUMBO_TAG_LAST is never on the stack, so passing it means no boundary beyond the default
      // scope.
      closeInScope(tag.tag, GUMBO_TAG_LAST);
    } else {
      // Any other end tag closes the nearest element of its name unless a special one is nearer.
      for (std::size_t k = stack_.size(); k-- > 0;) {
        if (sameName(stack_[k], tag)) {
          popTo(k);
          return;
        }
        if (traits()[stack_[k].tag] & special) return;
      }
    }
  }

 private:
  struct Open {
    GumboTag tag;
    std::string_view name;
  };

  // All unknown tags share one number, so without the name `</foo>` would close a `<bar>`.
  static bool sameName(const Open& open, const Tag& tag) {
    return open.tag == tag.tag && (tag.tag != GUMBO_TAG_UNKNOWN || equalFolded(open.name, tag.name));
  }

  // Needs a non-empty stack. A formatting element popped here stays in `formatting_`: after
  // `<p><b></p>` the parser opens the `<b>` again in the next paragraph, so it still counts
  // towards the bound.
  void pop() {
    // A copy, since a reference would dangle after pop_back().
    const Open top = stack_.back();
    stack_.pop_back();
    const unsigned trait = traits()[top.tag];
    if (trait & foreignRoot) --foreign_;
    if (trait & marker) {
      // Drops everything added since the marker, and the marker itself: closing a `<td>` that held
      // `<b><i>` takes three entries off.
      while (!formatting_.empty()) {
        const GumboTag last = formatting_.back();
        formatting_.pop_back();
        if (last == GUMBO_TAG_LAST) break;
      }
    }
  }

  void popTo(std::size_t index) {
    while (stack_.size() > index) pop();
  }

  // Closes the nearest `tag` (any heading for a heading) unless a scope boundary (or `extra`) is nearer.
  void closeInScope(GumboTag tag, GumboTag extra, GumboTag extra2 = GUMBO_TAG_LAST) {
    const auto heading = [](GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; };
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const GumboTag open = stack_[k].tag;
      // The match is tested before the boundary, so an element that is a boundary itself, such as
      // `<table>`, can still be closed by its own end tag. Everything opened inside the match goes
      // with it.
      if (open == tag || (heading(tag) && heading(open))) {
        popTo(k);
        return;
      }
      if ((traits()[open] & scopeBoundary) || open == extra || open == extra2) return;
    }
  }

  // `<li>`, `<dd>` and `<dt>` close an open one of theirs unless a special element is nearer.
  void closeListItem(std::initializer_list<GumboTag> siblings) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const GumboTag open = stack_[k].tag;
      if (std::find(siblings.begin(), siblings.end(), open) != siblings.end()) {
        popTo(k);
        return;
      }
      // The three exceptions let a new item close the previous one through them: in
      // `<li><div><li>` the first `<li>` and its `<div>` are both closed, while a `<ul>` in
      // between would stop the search.
      if ((traits()[open] & special) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV && open != GUMBO_TAG_P)
        return;
    }
  }

  // A cell, row or section start closes the open ones of `closed` inside the nearest table.
  void closeWithinTable(std::initializer_list<GumboTag> closed) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const GumboTag open = stack_[k].tag;
      if (open == GUMBO_TAG_TABLE || open == GUMBO_TAG_TEMPLATE) return;
      if (std::find(closed.begin(), closed.end(), open) != closed.end()) {
        // From the innermost match, goes on down through adjacent entries that are also to be
        // closed. For a new `<tr>` over table, tbody, tr, td, the match is the td, `first` moves
        // to the tr and stops at the tbody, which stays open.
        std::size_t first = k;
        while (first > 0 && std::find(closed.begin(), closed.end(), stack_[first - 1].tag) != closed.end()) --first;
        popTo(first);
        return;
      }
    }
  }

  // A formatting element's end (or a new `<a>`, `<nobr>`): it leaves the list, and the stack if in scope.
  void endFormatting(GumboTag tag) {
    for (std::size_t k = formatting_.size(); k-- > 0;) {
      // A formatting element before the marker lies outside the current cell or object and must
      // not be ended from inside it.
      if (formatting_[k] == GUMBO_TAG_LAST) break;
      if (formatting_[k] == tag) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].tag == tag) {
        // Takes out this one element and leaves those above it open, since misnested formatting
        // does not close its contents: `<b><div></b>` leaves the `<div>` on the stack.
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(k));
        return;
      }
      if (traits()[stack_[k].tag] & scopeBoundary) return;
    }
  }

  std::size_t formattingAfterMarker() const {
    std::size_t count = 0;
    // The whole list is counted when it holds no marker.
    for (std::size_t k = formatting_.size(); k-- > 0 && formatting_[k] != GUMBO_TAG_LAST;) ++count;
    return count;
  }

  std::vector<Open> stack_;
  std::vector<GumboTag> formatting_;  // GUMBO_TAG_LAST stands for a marker
  std::size_t foreign_ = 0;           // open <svg> and <math> elements
};

}  // namespace

// One forward scan over the markup: each construct moves `i` past itself, and the estimate decides
// which start tags to cut. Leaving the loop early means that the rest holds no more tags to judge;
// it is still copied to the result unchanged.
std::optional<std::string> boundNesting(std::string_view html) {
  Estimate estimate;
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (i + 1 >= html.size()) break;
    const char next = html[i + 1];
    // Comments are skipped whole, since a tag inside one opens nothing.
    if (next == '!' && html.substr(i, 4) == "<!--") {
      const std::size_t body = i + 4;
      // HTML5 ends `<!-->` and `<!--->` at once; searching for `-->` instead would hide the real
      // tags that follow.
      if (html.substr(body, 1) == ">") {
        i = body + 1;
      } else if (html.substr(body, 2) == "->") {
        i = body + 2;
      } else {
        const std::size_t close = html.find("-->", body);
        if (close == std::string_view::npos) break;
        i = close + 3;
      }
      continue;
    }
    // A doctype, a `<?` or a `</` without a letter runs to the next `>`, and quotes have no
    // meaning in it.
    if (next == '!' || next == '?' || (next == '/' && i + 2 < html.size() && !isAlpha(html[i + 2]))) {
      const std::size_t close = html.find('>', i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    // A `<` before anything else is text, as in `a < b`, so only that one byte is passed.
    if (!isAlpha(next) && next != '/') {
      ++i;
      continue;
    }
    const std::optional<Tag> tag = readTag(html, i);
    if (!tag) break;
    // Set before the verdict, so the scan also moves on past end tags and refused tags.
    i = tag->end_;
    if (tag->end) {
      estimate.close(*tag);
      continue;
    }
    if (!estimate.open(*tag)) {
      removed.emplace_back(tag->begin, tag->end_);
      // Skips the raw text step too: with its `<script>` gone, the content is read as markup by
      // the parser, so its tags have to be counted here.
      continue;
    }
    // Raw text runs to its end tag (SVG and MathML have none; the estimate then only counts more).
    if ((traits()[tag->tag] & rawText) && !estimate.inForeign()) {
      // `<plaintext>` has no end tag; everything after it is text.
      if (tag->tag == GUMBO_TAG_PLAINTEXT) break;
      // Stops at the `</`, not after it, so the next round reads the end tag and close() takes the
      // element off the stack.
      i = rawTextEnd(html, i, tag->name);
    }
  }
  if (removed.empty()) return std::nullopt;
  std::string bounded;
  bounded.reserve(html.size());
  std::size_t copied = 0;
  // The ranges are in ascending order and do not overlap, because the scan only moves forward. For
  // `ab<b>cd` with (2, 5) removed, the loop appends `ab` and sets `copied` to 5, and the last
  // append adds `cd`.
  for (const auto& [begin, end] : removed) {
    bounded.append(html.substr(copied, begin - copied));
    copied = end;
  }
  bounded.append(html.substr(copied));
  return bounded;
}

}  // namespace gfm

}  // namespace tolvu
