// The body is parsed once as an HTML5 fragment (gumbo, in a <div>) and written out again
// from the tree, so that what is kept is what a browser sees, however the markup was written.
// What is written is only: the allowed elements with their allowed attributes (URLs checked as a
// browser reads them), and text escaped. Nothing a browser could read as a tag or a script comes
// out of the document's text, whatever the parser made of the input.
//
// Elements the allowlist does not name are of three kinds:
// - dropped with everything inside: those whose content is script, style, a form, a frame, a
//   plugin, an SVG or MathML island, a template, or raw text a browser parses differently from
//   markup (script, style, template, svg, math, iframe, object, embed, applet, form, select,
//   option, optgroup, textarea, title, xmp, noembed, noframes, noscript, plaintext, frameset,
//   frame, head, and the void ones: meta, link, base, param, track, area, keygen, basefont,
//   bgsound, and an input that is not a check box);
// - ordinary elements the tree builder treats alike (unknown and custom names, label, video,
//   audio, canvas, map, time, data...): written as <span>, so that their text stays and the tree
//   written out parses back to itself (taking the element away would not: `<h1><x><h2>` nests
//   the second heading only because of the element between them);
// - `<listing>` is written as `<pre>`, which the parser treats the same way.
#include "gfm/sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <random>
#include <utility>
#include <vector>

#include "gfm/nesting_guard.h"
#include "markdown/addresses.h"

namespace tolvu {

namespace gfm {

namespace {

// ---------------------------------------------------------------------------------------------
// Memory for the parser: one arena per parse, freed at once (no walk of a deep tree), with a
// budget. Past the budget the parse is abandoned; the parser is C code that holds nothing but
// this arena, so leaving it by longjmp leaks nothing.

class Arena {
 public:
  explicit Arena(std::size_t budget) : budget_(budget) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    release(chunks_);
    release(spare_);
  }

  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size == 0) size = kAlign;
    if (static_cast<std::size_t>(end_ - next_) < size) {
      const std::size_t chunkSize = std::max<std::size_t>(kChunk, size + sizeof(Chunk));
      if (reserved_ + chunkSize > budget_) std::longjmp(overflow, 1);
      Chunk* chunk = nullptr;
      if (chunkSize == kChunk && spare_ != nullptr) {
        chunk = spare_;
        spare_ = spare_->previous;
      } else {
        chunk = static_cast<Chunk*>(std::malloc(chunkSize));
        if (chunk == nullptr) std::longjmp(overflow, 1);
      }
      chunk->previous = chunks_;
      chunk->size = chunkSize;
      chunks_ = chunk;
      reserved_ += chunkSize;
      next_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
      end_ = reinterpret_cast<char*>(chunk) + chunkSize;
    }
    void* block = next_;
    next_ += size;
    used_ += size;
    return block;
  }

  // Ready for another parse within `budget` bytes, the chunks of ordinary size kept for it.
  void reset(std::size_t budget) {
    while (chunks_ != nullptr) {
      Chunk* previous = chunks_->previous;
      if (chunks_->size == kChunk) {
        chunks_->previous = spare_;
        spare_ = chunks_;
      } else {
        std::free(chunks_);
      }
      chunks_ = previous;
    }
    next_ = end_ = nullptr;
    reserved_ = used_ = 0;
    budget_ = budget;
  }

  std::size_t used() const { return used_; }

  std::jmp_buf overflow;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

 private:
  struct alignas(16) Chunk {
    Chunk* previous;
    std::size_t size;
  };
  static void release(Chunk* chunk) {
    while (chunk != nullptr) {
      Chunk* previous = chunk->previous;
      std::free(chunk);
      chunk = previous;
    }
  }
  static constexpr std::size_t kAlign = 16;
  Chunk* chunks_ = nullptr;
  Chunk* spare_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t used_ = 0;
  std::size_t budget_;
};

void* arenaAllocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
void arenaFree(void*, void*) {}

// The parser's options for a body: a fragment in a div, its memory from `arena`, no error list.
GumboOptions fragmentOptions(Arena& arena) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAllocate;
  options.deallocator = arenaFree;
  options.userdata = &arena;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  return options;
}

// The parse of `html`, or nullptr when it would pass the arena's budget. Nothing here has a
// destructor, so that the jump back skips none.
GumboOutput* parseWithin(Arena& arena, const GumboOptions& options, std::string_view html) {
  if (setjmp(arena.overflow) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

// Several times what the parser takes on ordinary pages (about 9 bytes for a byte of HTML), and
// enough for any document of a few megabytes; hostile markup needs 100 times its size.
std::size_t parseBudget(std::size_t size) { return (std::size_t{64} << 20) + 24 * size; }

// ---------------------------------------------------------------------------------------------
// The allowlist.

enum class Action : unsigned char {
  span,  // an ordinary element: written as <span>, its content kept
  keep,
  drop,  // with its content
  pre,   // <listing>
};

struct ElementRule {
  Action action = Action::span;
  std::vector<std::string_view> attributes;  // besides the global ones
};

using Rules = std::array<ElementRule, GUMBO_TAG_LAST + 1>;

const Rules& rules() {
  static const Rules table = [] {
    Rules r{};
    const auto keep = [&r](std::initializer_list<GumboTag> tags, std::initializer_list<std::string_view> attributes) {
      for (const GumboTag tag : tags) r[tag] = {Action::keep, attributes};
    };
    keep({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_P,
          GUMBO_TAG_DIV, GUMBO_TAG_CAPTION},
         {"align"});
    keep({GUMBO_TAG_A}, {"href", "name"});
    keep({GUMBO_TAG_IMG}, {"src", "alt", "width", "height", "align", "border", "hspace", "vspace", "longdesc"});
    keep({GUMBO_TAG_SOURCE}, {"srcset", "media", "type", "sizes", "width", "height"});
    keep({GUMBO_TAG_DETAILS}, {"open"});
    keep({GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_Q}, {"cite"});
    keep({GUMBO_TAG_DEL, GUMBO_TAG_INS}, {"cite", "datetime"});
    keep({GUMBO_TAG_TIME}, {"datetime"});
    keep({GUMBO_TAG_OL}, {"start", "type", "reversed"});
    keep({GUMBO_TAG_UL}, {"type"});
    keep({GUMBO_TAG_LI}, {"value"});
    keep({GUMBO_TAG_HR}, {"align", "width"});
    keep({GUMBO_TAG_TABLE}, {"align", "width", "border", "cellpadding", "cellspacing", "summary"});
    keep({GUMBO_TAG_THEAD, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_TR}, {"align", "valign"});
    keep({GUMBO_TAG_TH, GUMBO_TAG_TD},
         {"align", "valign", "colspan", "rowspan", "width", "height", "nowrap", "scope", "abbr"});
    keep({GUMBO_TAG_COL, GUMBO_TAG_COLGROUP}, {"span", "width", "align", "valign"});
    keep({GUMBO_TAG_INPUT}, {"type", "checked", "disabled"});
    keep({GUMBO_TAG_SUMMARY,  GUMBO_TAG_KBD,     GUMBO_TAG_SUB,    GUMBO_TAG_SUP,        GUMBO_TAG_BR,
          GUMBO_TAG_B,        GUMBO_TAG_I,       GUMBO_TAG_U,      GUMBO_TAG_STRONG,     GUMBO_TAG_EM,
          GUMBO_TAG_S,        GUMBO_TAG_STRIKE,  GUMBO_TAG_CODE,   GUMBO_TAG_PRE,        GUMBO_TAG_TT,
          GUMBO_TAG_SAMP,     GUMBO_TAG_VAR,     GUMBO_TAG_ABBR,   GUMBO_TAG_DFN,        GUMBO_TAG_CITE,
          GUMBO_TAG_DL,       GUMBO_TAG_DT,      GUMBO_TAG_DD,     GUMBO_TAG_SPAN,       GUMBO_TAG_SMALL,
          GUMBO_TAG_BIG,      GUMBO_TAG_MARK,    GUMBO_TAG_RUBY,   GUMBO_TAG_RT,         GUMBO_TAG_RP,
          GUMBO_TAG_RB,       GUMBO_TAG_RTC,     GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_WBR,
          GUMBO_TAG_SECTION,  GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_HEADER,     GUMBO_TAG_FOOTER,
          GUMBO_TAG_NAV,      GUMBO_TAG_ADDRESS, GUMBO_TAG_HGROUP, GUMBO_TAG_CENTER,     GUMBO_TAG_BDI,
          GUMBO_TAG_BDO,      GUMBO_TAG_NOBR,    GUMBO_TAG_FONT,   GUMBO_TAG_MENU,       GUMBO_TAG_DIR,
          GUMBO_TAG_FIELDSET, GUMBO_TAG_LEGEND,  GUMBO_TAG_MARQUEE},
         {});
    for (const GumboTag tag :
         {GUMBO_TAG_SCRIPT,    GUMBO_TAG_STYLE,    GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG,      GUMBO_TAG_MATH,
          GUMBO_TAG_IFRAME,    GUMBO_TAG_OBJECT,   GUMBO_TAG_EMBED,    GUMBO_TAG_APPLET,   GUMBO_TAG_FORM,
          GUMBO_TAG_SELECT,    GUMBO_TAG_OPTION,   GUMBO_TAG_OPTGROUP, GUMBO_TAG_DATALIST, GUMBO_TAG_TEXTAREA,
          GUMBO_TAG_TITLE,     GUMBO_TAG_XMP,      GUMBO_TAG_NOEMBED,  GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT,
          GUMBO_TAG_PLAINTEXT, GUMBO_TAG_FRAMESET, GUMBO_TAG_FRAME,    GUMBO_TAG_HEAD,     GUMBO_TAG_META,
          GUMBO_TAG_LINK,      GUMBO_TAG_BASE,     GUMBO_TAG_PARAM,    GUMBO_TAG_TRACK,    GUMBO_TAG_AREA,
          GUMBO_TAG_KEYGEN,    GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,  GUMBO_TAG_ISINDEX,  GUMBO_TAG_MENUITEM})
      r[tag].action = Action::drop;
    r[GUMBO_TAG_LISTING].action = Action::pre;
    return r;
  }();
  return table;
}

// The attributes any allowed element keeps: GitHub's list for every element, sorted, and `id`
// (which GitHub keeps under a prefix of its own, and the page keeps as written).
constexpr auto kGlobalAttributes = std::to_array<std::string_view>({
    "abbr",
    "accept",
    "accept-charset",
    "accesskey",
    "action",
    "align",
    "alt",
    "aria-describedby",
    "aria-hidden",
    "aria-label",
    "aria-labelledby",
    "axis",
    "border",
    "cellpadding",
    "cellspacing",
    "char",
    "charoff",
    "charset",
    "checked",
    "clear",
    "color",
    "cols",
    "colspan",
    "compact",
    "coords",
    "datetime",
    "dir",
    "disabled",
    "enctype",
    "for",
    "frame",
    "headers",
    "height",
    "hreflang",
    "hspace",
    "id",
    "ismap",
    "itemprop",
    "label",
    "lang",
    "maxlength",
    "media",
    "method",
    "multiple",
    "name",
    "nohref",
    "noshade",
    "nowrap",
    "open",
    "progress",
    "prompt",
    "readonly",
    "rel",
    "rev",
    "role",
    "rows",
    "rowspan",
    "rules",
    "scope",
    "selected",
    "shape",
    "size",
    "span",
    "start",
    "summary",
    "tabindex",
    "target",
    "title",
    "type",
    "usemap",
    "valign",
    "value",
    "vspace",
    "width",
});

static_assert(std::is_sorted(kGlobalAttributes.begin(), kGlobalAttributes.end()));

// Whether an element of the document's that the allowlist keeps keeps the attribute `name`.
bool isAllowedAttribute(const ElementRule& rule, std::string_view name) {
  return std::binary_search(kGlobalAttributes.begin(), kGlobalAttributes.end(), name) ||
         std::find(rule.attributes.begin(), rule.attributes.end(), name) != rule.attributes.end();
}

// `rel` for a link of the document's that opens in another window (`target`): what it says, with
// "noopener", so that the page opened cannot navigate this one.
std::string relWithNoopener(std::string_view rel) {
  std::size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && (rel[i] == ' ' || rel[i] == '\t' || rel[i] == '\n' || rel[i] == '\f' || rel[i] == '\r'))
      ++i;
    std::size_t end = i;
    while (end < rel.size() &&
           !(rel[end] == ' ' || rel[end] == '\t' || rel[end] == '\n' || rel[end] == '\f' || rel[end] == '\r'))
      ++end;
    std::string word(rel.substr(i, end - i));
    for (char& c : word) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (word == "noopener") return std::string(rel);
    i = end;
  }
  return rel.empty() ? std::string("noopener") : std::string(rel) + " noopener";
}

bool isUrlAttribute(std::string_view name) {
  return name == "href" || name == "src" || name == "cite" || name == "srcset" || name == "action" ||
         name == "formaction" || name == "poster" || name == "background" || name == "longdesc" ||
         name == "xlink:href" || name == "data" || name == "codebase" || name == "ping";
}

bool isVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_COL: return true;
    default: return false;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// ---------------------------------------------------------------------------------------------
// URLs, read as a browser reads them: the parser has already decoded the entities; a browser
// then drops every tab and newline, and the controls and spaces at both ends. A scheme is what
// precedes the first `:` if no `/`, `?`, `#` (or `\`) comes first; only http, https and mailto
// are kept, and a relative address (no scheme) always. Whatever else precedes a colon there,
// even what a browser would read as a path, is refused.

bool isSafeUrl(std::string_view url) {
  std::string scheme;
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) continue;
    if (c == '/' || c == '?' || c == '#' || c == '\\') return true;
    if (c == ':') return scheme == "http" || scheme == "https" || scheme == "mailto";
    scheme += lower(c);
    if (scheme.size() > 16) scheme.resize(16);  // longer than any allowed one: refused at its colon
  }
  return true;
}

bool isDescriptor(std::string_view token) {
  if (token.size() < 2) return false;
  const char unit = lower(token.back());
  if (unit != 'w' && unit != 'x' && unit != 'h') return false;
  return std::all_of(token.begin(), token.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e'; });
}

// Every URL in a srcset: each piece between spaces and commas is a descriptor or a safe URL, so
// that however a browser splits the candidates, each of its URLs starts with a checked piece.
bool isSafeSrcset(std::string_view srcset) {
  std::size_t i = 0;
  while (i < srcset.size()) {
    const auto separator = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == ','; };
    while (i < srcset.size() && separator(srcset[i])) ++i;
    std::size_t end = i;
    while (end < srcset.size() && !separator(srcset[end])) ++end;
    const std::string_view token = srcset.substr(i, end - i);
    if (!token.empty() && !isDescriptor(token) && !isSafeUrl(token)) return false;
    i = end;
  }
  return true;
}

// A srcset with each candidate's address handed to the address rewrite, split as a browser splits
// it: an address runs to white space (commas at its end are no part of it), and its descriptors to
// the next comma outside parentheses. nullopt when no address changes.
std::optional<std::string> rewrittenSrcset(std::string_view srcset) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::string out;
  std::size_t copied = 0, i = 0;
  while (i < srcset.size()) {
    while (i < srcset.size() && (space(srcset[i]) || srcset[i] == ',')) ++i;
    std::size_t end = i;
    while (end < srcset.size() && !space(srcset[end])) ++end;
    std::size_t addressEnd = end;
    while (addressEnd > i && srcset[addressEnd - 1] == ',') --addressEnd;
    if (addressEnd > i)
      if (const auto rewritten = AddressRewrite::of(srcset.substr(i, addressEnd - i))) {
        out.append(srcset.substr(copied, i - copied)).append(*rewritten);
        copied = addressEnd;
      }
    i = end;
    if (addressEnd < end) continue;
    for (int depth = 0; i < srcset.size() && (depth > 0 || srcset[i] != ','); ++i)
      depth += srcset[i] == '(' ? 1 : srcset[i] == ')' && depth > 0 ? -1 : 0;
  }
  if (copied == 0) return std::nullopt;
  return out.append(srcset.substr(copied));
}

// What the address rewrite, when one is on, makes of an attribute's address: of an href or a src,
// and of each address in a srcset.
std::optional<std::string> rewrittenAddress(std::string_view name, std::string_view value) {
  if (!AddressRewrite::active()) return std::nullopt;
  if (name == "href" || name == "src") return AddressRewrite::of(value);
  if (name == "srcset") return rewrittenSrcset(value);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Writing.

constexpr std::string_view kMarkerOpen = "\xEF\xB7\x90";   // U+FDD0
constexpr std::string_view kMarkerClose = "\xEF\xB7\x91";  // U+FDD1
// The parser turns noncharacters into U+FFFD: before parsing, the markers with the render's token
// change their ends to these private-use characters, which it keeps. Only the token makes a
// marker, so a document's own use of these characters (icon fonts) is left alone.
constexpr std::string_view kParsedOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kParsedClose = "\xEE\x80\x81";  // U+E001
constexpr std::size_t kTokenLength = 32;

// The length of the marker at the start of `text` (`open`, `token`, a decimal index, `close`) and
// its index; a length of 0 when there is none.
struct Marker {
  std::size_t length = 0;
  std::size_t index = 0;
};

Marker markerAt(std::string_view text, std::string_view open, std::string_view close, std::string_view token) {
  if (token.size() != kTokenLength || !text.starts_with(open) || text.substr(open.size(), token.size()) != token)
    return {};
  Marker marker;
  std::size_t i = open.size() + token.size();
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 12)
    marker.index = marker.index * 10 + static_cast<std::size_t>(text[i++] - '0');
  if (i == digits || text.substr(i, close.size()) != close) return {};
  marker.length = i + close.size();
  return marker;
}

// Whether a fragment of the renderer's starts with an element that the tree builder places as a
// block: one that closes a paragraph left open before it.
bool isBlockFragment(std::string_view html) {
  if (!html.starts_with('<')) return false;
  std::size_t end = 1;
  while (end < html.size() && ((html[end] >= 'a' && html[end] <= 'z') || (html[end] >= '0' && html[end] <= '9'))) ++end;
  const std::string_view name = html.substr(1, end - 1);
  for (const std::string_view block : {"div", "p", "pre", "table", "ul", "ol", "dl", "blockquote", "section", "figure",
                                       "details", "hr", "h1", "h2", "h3", "h4", "h5", "h6"})
    if (name == block) return true;
  return false;
}

// The name of the attribute that marks a block fragment's stand-in for the parser.
constexpr std::string_view kStandInAttribute = "data-tolvu-fragment";

// `html` with the render's markers in their parsed form, where a token of this call's own (which
// not even a document that learnt the render's token can write) stands for the render's; nullopt
// when it has none. A block fragment's marker becomes an empty <div> that carries the same token
// and index: the parser places it where the fragment's own first element would go (after a
// paragraph the document left open), and the writer writes the fragment there.
std::optional<std::string> markersForParsing(std::string_view html, const TrustedHtml& trusted, std::string_view nonce,
                                             bool standIns = true) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = html.find(kMarkerOpen); i != std::string_view::npos; i = html.find(kMarkerOpen, i + 1)) {
    const Marker marker = markerAt(html.substr(i), kMarkerOpen, kMarkerClose, trusted.token);
    if (marker.length == 0) continue;
    if (!out) out.emplace().reserve(html.size());
    out->append(html.substr(copied, i - copied));
    if (standIns && marker.index < trusted.fragments.size() && isBlockFragment(trusted.fragments[marker.index])) {
      out->append("<div ").append(kStandInAttribute).append("=\"").append(nonce);
      out->append(std::to_string(marker.index)).append("\"></div>");
      copied = i + marker.length;
      i = copied - 1;
      continue;
    }
    out->append(kParsedOpen);
    out->append(nonce);
    out->append(html.substr(i + kMarkerOpen.size() + trusted.token.size(),
                            marker.length - kMarkerOpen.size() - trusted.token.size() - kMarkerClose.size()));
    out->append(kParsedClose);
    copied = i + marker.length;
    i = copied - 1;
  }
  if (out) out->append(html.substr(copied));
  return out;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The character that starts at `text[i]`: its length in bytes (1 for a byte that is not UTF-8)
// and whether the parser keeps it as written. It does not keep a control other than tab, LF and
// FF, a C1 control, a noncharacter, nor what is not UTF-8; the first come into its text only from
// character references (`&#1;`, `&#xFDD0;`), the last from an out-of-range reference. Written out,
// each becomes what the parser makes of it (U+FFFD; LF for CR), so that the output parses back to
// itself.
struct Character {
  std::size_t length = 1;
  bool kept = false;
};

// The entity written in place of `c` in text and in attribute values (the apostrophe only in an
// address), or nothing for any other byte.
std::string_view entityOf(char c, bool url) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return url ? "&#x27;" : std::string_view();
    default: return {};
  }
}

Character characterAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {1, byte == '\t' || byte == '\n' || byte == '\f' || (byte >= 0x20 && byte < 0x7f)};
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
  if (length == 0 || byte > 0xF4 || i + length > text.size()) return {};
  char32_t codePoint = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  const char32_t smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
  const bool unkept =
      codePoint <= 0x9F || (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
  return {length, !unkept};
}

// An ASCII character that characterAt keeps, in one test.
bool isKeptAscii(char c) { return c == '\t' || c == '\n' || c == '\f' || (c >= 0x20 && c < 0x7f); }

class Writer {
 public:
  // `nonce` is the markers' token once in their parsed form. With `expand`, a marker kept is
  // written as its fragment; else as the marker the render gave, for the next pass.
  Writer(const TrustedHtml& trusted, std::string_view nonce, std::string& out, bool expand = false)
      : trusted_(trusted), nonce_(nonce), out_(out), expand_(expand) {}

  // Text, escaped; the renderer's markers stay when `fragments`, else go.
  void text(std::string_view text, bool fragments, bool url = false) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string_view replacement = entityOf(text[i], url);
      std::size_t length = 1;
      if (const Marker marker = replacement.empty() && text[i] == '\xEE'
                                    ? markerAt(text.substr(i), kParsedOpen, kParsedClose, nonce_)
                                    : Marker{};
          marker.length != 0) {
        length = marker.length;
        if (fragments && marker.index < trusted_.fragments.size()) replacement = fragment(marker.index);
      } else if (replacement.empty()) {  // any other character, a private-use one of the document's own too
        const Character character = characterAt(text, i);
        if (character.kept) {
          i += character.length - 1;
          continue;
        }
        length = character.length;
        replacement = text[i] == '\r' ? "\n" : kReplacementCharacter;
      }
      out_.append(text.substr(plain, i - plain));
      out_ += replacement;
      i += length - 1;
      plain = i + 1;
    }
    out_.append(text.substr(plain));
  }

  bool isTrustedToken(std::string_view token) const {
    return trusted_.token.size() == kTokenLength && token == trusted_.token;
  }

  // The fragment a block fragment's stand-in (see `markersForParsing`) stands for, if `element`
  // is one.
  std::optional<std::size_t> standIn(const GumboElement& element) const {
    if (element.tag != GUMBO_TAG_DIV || element.attributes.length != 1) return std::nullopt;
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[0]);
    const std::string_view value = attribute->value;
    if (attribute->name != kStandInAttribute || !value.starts_with(nonce_) || value.size() == nonce_.size())
      return std::nullopt;
    std::size_t index = 0;
    for (const char c : value.substr(nonce_.size())) {
      if (c < '0' || c > '9' || index > trusted_.fragments.size()) return std::nullopt;
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (index >= trusted_.fragments.size()) return std::nullopt;
    return index;
  }

  // Fragment `index` where it is kept: with `expand`, its HTML (its links as <span> inside a link
  // of the document's, which they could not be inside); else the marker the render gave it, for
  // the next pass.
  std::string_view fragment(std::size_t index) {
    if (!expand_) {
      deferred_ = trustedMarker(trusted_, index);
      return deferred_;
    }
    const std::string& html = trusted_.fragments[index];
    if (!insideLink || html.find("<a ") == std::string::npos) return html;
    deferred_.clear();
    for (std::size_t i = 0; i < html.size();) {
      if (html.compare(i, 3, "<a ") == 0) {
        deferred_ += "<span ";
        i += 3;
      } else if (html.compare(i, 4, "</a>") == 0) {
        deferred_ += "</span>";
        i += 4;
      } else {
        deferred_ += html[i++];
      }
    }
    return deferred_;
  }

  bool insideLink = false;  // a link of the document's is open where the writer writes

  bool expanding() const { return expand_; }
  std::size_t size() const { return out_.size(); }
  std::string trustAttribute() const { return gfm::trustAttribute(trusted_); }

  void raw(std::string_view text) { out_ += text; }

 private:
  const TrustedHtml& trusted_;
  std::string_view nonce_;
  std::string& out_;
  bool expand_;
  std::string deferred_;
};

std::string_view attributeValue(const GumboElement& element, std::string_view name) {
  for (unsigned k = 0; k < element.attributes.length; ++k) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
    if (name == attribute->name) return attribute->value;
  }
  return {};
}

// Elements whose content the parser reads as raw text: never markup, so never kept as such.
bool holdsRawText(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT: return true;
    default: return false;
  }
}

// Whether the element comes from a start tag of its own name, not one the parser made up
// (`<isindex>` becomes a form holding text of the parser's own).
bool isOwnStartTag(const GumboNode& node) {
  const GumboElement& element = node.v.element;
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML || element.tag == GUMBO_TAG_UNKNOWN) return true;
  GumboStringPiece start = element.original_tag;
  if (start.length == 0) return false;
  gumbo_tag_from_original_text(&start);
  return equalFolded(std::string_view(start.data, start.length), gumbo_normalized_tagname(element.tag));
}

// Whether an end tag of the element's own name ended it, rather than the parser (at another end
// tag, at a start tag, at the end of the body).
bool endedByOwnTag(const GumboElement& element) {
  GumboStringPiece start = element.original_tag;
  GumboStringPiece end = element.original_end_tag;
  if (start.length == 0 || end.length < 3) return false;
  gumbo_tag_from_original_text(&start);
  gumbo_tag_from_original_text(&end);
  return start.length == end.length && start.length > 0 &&
         std::equal(start.data, start.data + start.length, end.data,
                    [](char x, char y) { return lower(x) == lower(y); });
}

// `<picture>`, which the parser does not name (an ordinary element to it).
bool isPicture(const GumboNode* node) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT || node->v.element.tag != GUMBO_TAG_UNKNOWN) return false;
  GumboStringPiece name = node->v.element.original_tag;
  if (name.length == 0) return false;
  gumbo_tag_from_original_text(&name);
  return equalFolded(std::string_view(name.data, name.length), "picture");
}

// What becomes of an element: its action, and the name written.
struct Decision {
  Action action;
  bool trusted = false;
  bool unended = false;  // dropped with its content, but no end tag of its own ended it: written as <span>
};

// `insideUnended`: the element is inside one that is `unended`.
Decision decide(const GumboNode& node, const Writer& writer, bool insideUnended) {
  const GumboElement& element = node.v.element;
  const bool foreign = element.tag_namespace != GUMBO_NAMESPACE_HTML;
  Action action = Action::drop;
  if (node.type != GUMBO_NODE_TEMPLATE && !foreign) {
    action = isPicture(&node) ? Action::keep : rules()[element.tag].action;
    if (element.tag == GUMBO_TAG_INPUT && !equalFolded(attributeValue(element, "type"), "checkbox"))
      action = Action::drop;
    if (element.tag == GUMBO_TAG_SOURCE && !isPicture(node.parent)) action = Action::drop;
  }
  // An element dropped with its content holds what follows it up to where the parser ended it:
  // when that was not its own end tag (a `<form>` or `<svg>` named in prose, never closed), that
  // is the rest of its paragraph or of the body, the document's text. Then only the element goes,
  // and what it holds stays, foreign elements in it too. Raw text holds no markup, and the
  // document's raw HTML never opens it.
  if (action == Action::drop && !holdsRawText(element.tag) && element.children.length > 0 && isOwnStartTag(node) &&
      ((insideUnended && foreign) || !endedByOwnTag(element)))
    return {Action::span, false, true};
  // The renderer writes its trust attribute first: an element whose attributes run on from a tag
  // of the document's never has it there.
  const auto* first =
      element.attributes.length > 0 ? static_cast<const GumboAttribute*>(element.attributes.data[0]) : nullptr;
  const bool trusted = action != Action::drop && first != nullptr &&
                       std::string_view(first->name) == "data-tolvu-trust" && writer.isTrustedToken(first->value);
  return {action, trusted};
}

void writeAttributes(const GumboElement& element, const Decision& decision, Writer& writer) {
  const ElementRule& rule = rules()[element.tag];
  // A link of the document's with a target gets "noopener" in its rel.
  const bool opensElsewhere = !decision.trusted && decision.action == Action::keep && element.tag == GUMBO_TAG_A &&
                              gumbo_get_attribute(&element.attributes, "target") != nullptr;
  bool relWritten = false;
  // Written for another pass, the renderer's element stays the renderer's.
  if (decision.trusted && !writer.expanding()) writer.raw(writer.trustAttribute());
  for (unsigned k = 0; k < element.attributes.length; ++k) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
    const std::string_view name = attribute->name;
    const std::string_view value = attribute->value;
    if (name == "data-tolvu-trust" || attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    if (decision.trusted) {
      // The renderer's own element: all it has, but never a handler or an unsafe address.
      if (name.size() >= 2 && lower(name[0]) == 'o' && lower(name[1]) == 'n') continue;
    } else if (decision.action != Action::keep || !isAllowedAttribute(rule, name)) {
      continue;
    }
    const bool url = isUrlAttribute(name);
    if (url && !(name == "srcset" ? isSafeSrcset(value) : isSafeUrl(value))) continue;
    writer.raw(" ");
    writer.raw(name);
    // The renderer writes some attributes bare (`data-footnotes`): its own stay so. The parser
    // gives a bare attribute its name as its written value.
    if (decision.trusted && value.empty() && attribute->original_value.data == attribute->original_name.data) continue;
    writer.raw("=\"");
    const auto rewritten = rewrittenAddress(name, value);
    if (name == "rel" && opensElsewhere) {
      writer.text(relWithNoopener(value), false);
      relWritten = true;
    } else {
      writer.text(rewritten ? std::string_view(*rewritten) : value, false, url);
    }
    writer.raw("\"");
  }
  if (opensElsewhere && !relWritten) writer.raw(" rel=\"noopener\"");
}

const char* writtenName(const GumboElement& element, Action action) {
  if (action == Action::span) return "span";
  if (action == Action::pre) return "pre";
  if (element.tag == GUMBO_TAG_UNKNOWN) return "picture";  // the one unknown name kept
  return gumbo_normalized_tagname(element.tag);
}

// Writes the children of `root` without recursion (a tree may be as deep as the input is long).
// Returns whether the parser moved nodes about (misnested formatting end tags, content foster-
// parented out of a table): such a tree may not parse back to itself once written, as when it
// nests a heading right inside another.
// With `skipLast`, the root's last child is left out.
// `crowded` is set when the written tree nests deep or holds many formatting elements open at
// once: the nesting bound may then trim its parse, which the next pass would write otherwise.
bool writeTree(const GumboNode& root, Writer& writer, bool skipLast = false, bool* crowded = nullptr) {
  constexpr unsigned kMoved =
      GUMBO_INSERTION_ADOPTION_AGENCY_CLONED | GUMBO_INSERTION_ADOPTION_AGENCY_MOVED | GUMBO_INSERTION_FOSTER_PARENTED;
  bool moved = false;
  std::size_t formattingOpen = 0;
  const auto isFormatting = [](GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_A:
      case GUMBO_TAG_B:
      case GUMBO_TAG_BIG:
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_EM:
      case GUMBO_TAG_FONT:
      case GUMBO_TAG_I:
      case GUMBO_TAG_NOBR:
      case GUMBO_TAG_S:
      case GUMBO_TAG_SMALL:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_TT:
      case GUMBO_TAG_U: return true;
      default: return false;
    }
  };
  struct Frame {
    const GumboVector* children;
    unsigned next, length;
    const char* close;  // the end tag to write, or nullptr
    GumboTag tag;
    bool unended = false;  // inside an element that `decide` found unended
  };
  unsigned latestOffset = 0;                    // the latest place in the input of a node written so far
  std::size_t preOpenedAt = std::string::npos;  // where the output stood right after the latest <pre>
  // A link, button or nobr inside another one is written as <span>: parsed again, its start tag
  // would close the outer one.
  std::array<unsigned, 3> openNoNesting{};
  const auto noNesting = [](GumboTag tag) {
    return tag == GUMBO_TAG_A ? 0 : tag == GUMBO_TAG_BUTTON ? 1 : tag == GUMBO_TAG_NOBR ? 2 : -1;
  };
  const unsigned rootLength = root.v.element.children.length - (skipLast && root.v.element.children.length > 0 ? 1 : 0);
  std::vector<Frame> stack{{&root.v.element.children, 0, rootLength, nullptr, GUMBO_TAG_UNKNOWN}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.length) {
      if (frame.close != nullptr) {
        writer.raw("</");
        writer.raw(frame.close);
        writer.raw(">");
        if (const int kind = noNesting(frame.tag); kind >= 0) --openNoNesting[kind];
        if (isFormatting(frame.tag)) --formattingOpen;
      }
      stack.pop_back();
      continue;
    }
    const auto& node = *static_cast<const GumboNode*>(frame.children->data[frame.next++]);
    moved = moved || (node.parse_flags & kMoved) != 0;
    // A node written before one that came later in the input was moved there (foster parenting
    // out of a table, which the parser does not always flag). Formatting elements the parser
    // opens again keep the place of the one they copy, and are left out.
    if ((node.parse_flags & GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT) == 0) {
      const unsigned offset = node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE
                                  ? node.v.element.start_pos.offset
                                  : node.v.text.start_pos.offset;
      if (offset < latestOffset) moved = true;
      else latestOffset = offset;
    }
    const bool insideUnended = frame.unended;
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        if (writer.size() == preOpenedAt && node.v.text.text[0] == '\n') writer.raw("\n");
        writer.insideLink = openNoNesting[0] > 0;
        writer.text(node.v.text.text, true);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (const auto index = writer.standIn(node.v.element); index && node.type == GUMBO_NODE_ELEMENT) {
          writer.insideLink = openNoNesting[0] > 0;
          writer.raw(writer.fragment(*index));
          break;
        }
        Decision decision = decide(node, writer, insideUnended);
        if (decision.action == Action::drop) break;
        // What an unended element held may not stay where it is once the element is a <span>
        // (a heading inside an <object> inside a paragraph): the written tree is parsed again.
        moved = moved || decision.unended;
        const GumboElement& element = node.v.element;
        // Nor does a <button> or <main> written as <span> bound what a list item's start tag closes.
        moved = moved ||
                ((element.tag == GUMBO_TAG_BUTTON || element.tag == GUMBO_TAG_MAIN) && decision.action == Action::span);
        const int kind = decision.action == Action::keep ? noNesting(element.tag) : -1;
        if (kind >= 0 && openNoNesting[kind] > 0) decision = {Action::span, false};
        const char* name = writtenName(element, decision.action);
        const GumboTag written = decision.action == Action::keep ? element.tag : GUMBO_TAG_UNKNOWN;
        writer.raw("<");
        writer.raw(name);
        writeAttributes(element, decision, writer);
        if (isVoid(element.tag) && decision.action == Action::keep) {
          writer.raw(" />");
          break;
        }
        writer.raw(">");
        // The parser drops a newline right after <pre>: a text that starts with one and comes first
        // of what is written inside has it doubled (below).
        if (std::strcmp(name, "pre") == 0) preOpenedAt = writer.size();
        stack.push_back(
            {&element.children, 0, element.children.length, name, written, insideUnended || decision.unended});
        if (const int opened = noNesting(written); opened >= 0) ++openNoNesting[opened];
        if (isFormatting(written)) ++formattingOpen;
        if (crowded && (formattingOpen > kMaxFormatting / 2 || stack.size() > kMaxNesting / 2)) *crowded = true;
        break;
      }
      default: break;  // comments, CDATA (only inside SVG and MathML), the document
    }
  }
  return moved;
}

// `text` as the parser would leave it in a text node: CR and CR LF as LF; NUL gone; what is not
// UTF-8, a control other than tab, LF and FF, a C1 control and a noncharacter as U+FFFD. Text
// made so parses back to itself.
std::string parsedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Character character = characterAt(text, i);
    if (character.kept) {
      out.append(text.substr(i, character.length));
    } else if (text[i] == '\r') {
      out += '\n';
      if (text.substr(i, 2) == "\r\n") ++i;
    } else if (text[i] != '\0') {
      out += kReplacementCharacter;
    }
    i += character.length;
  }
  return out;
}

struct Pass {
  std::string html;  // the renderer's markers still in it
  bool moved = false;
  bool crowded = false;  // see `writeTree`
};

constexpr int kMaxPasses = 8;

// Whether `pass` is as another pass would write it.
bool isFinal(const Pass& pass) { return !pass.moved && !(pass.crowded && boundNesting(pass.html)); }

// All of `html` as text, the renderer's fragments in place: what is written of a body that no parse
// may take (only a hostile input gets there).
Pass asText(std::string_view html, const TrustedHtml& trusted, bool expand) {
  const std::string nonce = trustToken();
  const std::optional<std::string> parsedMarkers = markersForParsing(html, trusted, nonce, false);
  Pass pass;
  Writer writer(trusted, nonce, pass.html, expand);
  writer.text(parsedText(parsedMarkers ? std::string_view(*parsedMarkers) : html), true);
  return pass;
}

Pass sanitizeOnce(std::string_view html, const TrustedHtml& trusted, std::size_t memoryBudget, bool expand = false) {
  const std::string_view original = html;
  const std::string nonce = trustToken();
  const std::optional<std::string> parsedMarkers = markersForParsing(html, trusted, nonce);
  if (parsedMarkers) html = *parsedMarkers;
  const std::optional<std::string> bounded = boundNesting(html);
  if (bounded) html = *bounded;
  Pass pass;
  pass.html.reserve(html.size() + html.size() / 8);
  Writer writer(trusted, nonce, pass.html, expand);
  Arena arena(memoryBudget);
  const GumboOptions options = fragmentOptions(arena);
  const GumboOutput* output = parseWithin(arena, options, html);
  if (output == nullptr) return asText(original, trusted, expand);  // past the budget
  pass.moved = writeTree(*output->root, writer, false, &pass.crowded);
  return pass;
}

// ---------------------------------------------------------------------------------------------
// Stretches. Most of a body is the renderer's own markup, and most raw HTML is a comment or a
// few simple tags. The body is taken a stretch at a time, each starting where the parser of the
// whole body would be back in its first state (nothing open, nothing to reconstruct, reading
// text). There the rest parses as if it were a body of its own, so each stretch is written as
// the whole body's parse would write it:
// - first by a strict reader of its own that knows the markup the tree builder takes as it is
//   written (each end tag closing the element just opened, no element that closes or moves
//   another, allowed names and attributes, plain entities); it writes what the writer would
//   write, and stops at the first line end where nothing is open;
// - where that reader is not sure, by the HTML parser on the stretch from there to a line end,
//   followed by an element of a name no document can know: when the parser puts that element
//   right under the root, it was reading text with nothing open there, and the stretch ends
//   there; if not, the stretch is taken again four times as long (so what is parsed in vain
//   stays within a third of what is kept).
// What the parser of a stretch cannot see is left to the whole body's parse: start tags the
// nesting bound takes out (the bound counts over the whole body), a form (the parser remembers
// the last one after it closes), and a body whose parses would pass the memory budget together.

using namespace std::string_view_literals;

enum class Context : unsigned char { body, table, tableSection, row };

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Printable ASCII and tab, but for `<`, `>`, `&` and `"`: a table, as the reader asks it of
// every byte of the body.
constexpr auto kPlainText = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '<' && c != '>' && c != '&' && c != '"';
  plain['\t'] = true;
  return plain;
}();
bool isPlainText(char c) { return kPlainText[static_cast<unsigned char>(c)]; }
// What an unquoted attribute value may hold here: no quote, `<`, `=`, backtick or reference.
bool isUnquotedValueCharacter(char c) {
  return isAsciiAlpha(c) || isAsciiDigit(c) || (c != '\0' && std::strchr("-_.:/#?%+,;@!~*()$", c) != nullptr);
}

// Elements a `<p>` may hold without the tree builder closing it first.
bool isPhrasing(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_INPUT: return true;
    default: return false;
  }
}

// Elements whose start or end the tree builder treats otherwise than "insert it" and "close
// the current element", or that the writer writes otherwise than they are written: left to it.
bool isLeftToParser(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_RUBY:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_UNKNOWN: return true;
    default: return false;
  }
}

struct Attribute {
  std::string name;   // lower case
  std::string value;  // with its character references read
  bool bare = false;  // written without a value
};

class StrictReader {
 public:
  StrictReader(std::string_view html, const TrustedHtml& trusted, bool expand)
      : html_(html), trusted_(trusted), expand_(expand) {}

  // Writes what the writer would write for the markup from `from` (where the parser is in its
  // first state) to the first line end after which nothing is open, and returns that end; or
  // returns the position of what it is not sure of, having written an unknown part of it.
  struct Result {
    bool sure = false;
    std::size_t at = 0;
  };
  Result run(std::size_t from, std::string& out) {
    stack_.clear();
    std::size_t i = from;
    while (i < html_.size()) {
      const char c = html_[i];
      if (isPlainText(c) && context() == Context::body) {
        // A run of bytes that the parser keeps and the writer writes as they are.
        std::size_t end = i + 1;
        while (end < html_.size() && isPlainText(html_[end])) ++end;
        out.append(html_.substr(i, end - i));
        i = end;
        continue;
      }
      if (c == '<') {
        const std::size_t next = markup(i, out);
        if (next == std::string_view::npos) return {false, i};
        i = next;
        continue;
      }
      if (context() != Context::body) {
        // Only white space stays where it is in a table; other text goes before it.
        if (!isHtmlSpace(c)) return {false, i};
        out += c;
        ++i;
      } else if (c == '&') {
        const std::size_t next = reference(i, out);
        if (next == std::string_view::npos) return {false, i};
        i = next;
        continue;
      } else if (c == '>') {
        out += "&gt;";
        ++i;
      } else if (c == '"') {
        out += "&quot;";
        ++i;
      } else if (c == '\xEF' && html_.substr(i, kMarkerOpen.size()) == kMarkerOpen) {
        const Marker marker = markerAt(html_.substr(i), kMarkerOpen, kMarkerClose, trusted_.token);
        // A block fragment only where nothing is open, a fragment with a link only outside one.
        if (marker.length == 0 || marker.index >= trusted_.fragments.size() ||
            html_.substr(i, marker.length) != trustedMarker(trusted_, marker.index) ||
            (isBlockFragment(trusted_.fragments[marker.index]) && !stack_.empty()) ||
            (isOpen(GUMBO_TAG_A) && trusted_.fragments[marker.index].find("<a ") != std::string::npos))
          return {false, i};
        if (expand_) out += trusted_.fragments[marker.index];
        else out.append(html_.substr(i, marker.length));
        i += marker.length;
        continue;
      } else {
        const Character character = characterAt(html_, i);
        if (!character.kept) return {false, i};
        out.append(html_.substr(i, character.length));
        i += character.length;
      }
      if (c == '\n' && stack_.empty()) return {true, i};
    }
    if (!stack_.empty()) return {false, html_.size()};
    return {true, html_.size()};
  }

 private:
  Context context() const {
    if (stack_.empty()) return Context::body;
    switch (stack_.back()) {
      case GUMBO_TAG_TABLE: return Context::table;
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT: return Context::tableSection;
      case GUMBO_TAG_TR: return Context::row;
      default: return Context::body;
    }
  }

  bool isOpen(GumboTag tag) const { return std::find(stack_.begin(), stack_.end(), tag) != stack_.end(); }
  bool isHeadingOpen() const {
    return std::any_of(stack_.begin(), stack_.end(), [](GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; });
  }

  // The character reference at `at`, written out as the writer writes its character; npos for
  // one it does not know.
  std::size_t reference(std::size_t at, std::string& out) {
    const std::string_view rest = html_.substr(at);
    if (rest.size() < 2 || (!isAsciiAlpha(rest[1]) && !isAsciiDigit(rest[1]) && rest[1] != '#')) {
      out += "&amp;";
      return at + 1;
    }
    for (const auto& [written, replacement] : {std::pair{"&amp;"sv, "&amp;"sv},
                                               {"&lt;"sv, "&lt;"sv},
                                               {"&gt;"sv, "&gt;"sv},
                                               {"&quot;"sv, "&quot;"sv},
                                               {"&#x27;"sv, "'"sv},
                                               {"&#39;"sv, "'"sv}})
      if (rest.starts_with(written)) {
        out += replacement;
        return at + written.size();
      }
    return std::string_view::npos;
  }

  // The attribute value from `at` up to `end`, its references read into `value`; false for what
  // it does not know.
  bool readValue(std::size_t at, std::size_t end, std::string& value) const {
    for (std::size_t i = at; i < end;) {
      // A run of ASCII characters that the parser keeps as they are goes whole.
      std::size_t run = i;
      while (run < end && html_[run] != '&' && isKeptAscii(html_[run])) ++run;
      if (run > i) {
        value.append(html_.substr(i, run - i));
        i = run;
        continue;
      }
      if (html_[i] == '&') {
        const std::string_view rest = html_.substr(i, end - i);
        if (rest.size() < 2 || (!isAsciiAlpha(rest[1]) && !isAsciiDigit(rest[1]) && rest[1] != '#')) {
          value += '&';
          ++i;
          continue;
        }
        bool known = false;
        for (const auto& [written, character] : {std::pair{"&amp;"sv, '&'},
                                                 {"&lt;"sv, '<'},
                                                 {"&gt;"sv, '>'},
                                                 {"&quot;"sv, '"'},
                                                 {"&#x27;"sv, '\''},
                                                 {"&#39;"sv, '\''}})
          if (rest.starts_with(written)) {
            value += character;
            i += written.size();
            known = true;
            break;
          }
        if (!known) return false;
        continue;
      }
      const Character character = characterAt(html_, i);
      if (!character.kept) return false;
      value.append(html_.substr(i, character.length));
      i += character.length;
    }
    return true;
  }

  // The comment, start tag or end tag at `at`, written; where the markup continues, or npos.
  std::size_t markup(std::size_t at, std::string& out) {
    const std::string_view rest = html_.substr(at);
    if (rest.starts_with("<!--")) {
      // A comment the writer leaves out. Its odd forms (`<!-->`, `<!--->`, `--!>`, a `-` before
      // the end) are left to the parser.
      const std::size_t dashes = html_.find("--", at + 4);
      if (dashes == std::string_view::npos || dashes == at + 4 || html_.substr(dashes, 3) != "-->")
        return std::string_view::npos;
      if (html_.substr(at + 4, 1) == ">" || html_.substr(at + 4, 2) == "->") return std::string_view::npos;
      return dashes + 3;
    }
    if (rest.size() >= 2 && rest[1] == '/') return endTag(at, out);
    if (rest.size() >= 2 && isAsciiAlpha(rest[1])) return startTag(at, out);
    if (rest.size() >= 2 && rest[1] != '!' && rest[1] != '?') {
      if (context() != Context::body) return std::string_view::npos;
      out += "&lt;";
      return at + 1;
    }
    return std::string_view::npos;
  }

  // A tag name from `i`: letters and digits, then white space, `/` or `>`.
  std::optional<std::pair<GumboTag, std::size_t>> tagName(std::size_t i) const {
    const std::size_t start = i;
    if (i >= html_.size() || !isAsciiAlpha(html_[i])) return std::nullopt;
    while (i < html_.size() && (isAsciiAlpha(html_[i]) || isAsciiDigit(html_[i]))) ++i;
    if (i >= html_.size() || !(isHtmlSpace(html_[i]) || html_[i] == '/' || html_[i] == '>')) return std::nullopt;
    const GumboTag tag = gumbo_tagn_enum(html_.data() + start, static_cast<unsigned>(i - start));
    if (tag == GUMBO_TAG_UNKNOWN) return std::nullopt;
    return std::pair{tag, i};
  }

  std::size_t endTag(std::size_t at, std::string& out) {
    const auto name = tagName(at + 2);
    if (!name) return std::string_view::npos;
    std::size_t i = name->second;
    while (i < html_.size() && isHtmlSpace(html_[i])) ++i;
    if (i >= html_.size() || html_[i] != '>' || stack_.empty() || stack_.back() != name->first)
      return std::string_view::npos;
    stack_.pop_back();
    out += "</";
    out += gumbo_normalized_tagname(name->first);
    out += '>';
    return i + 1;
  }

  std::size_t startTag(std::size_t at, std::string& out) {
    const auto name = tagName(at + 1);
    if (!name) return std::string_view::npos;
    const GumboTag tag = name->first;
    std::size_t i = name->second;
    attributes_.clear();
    bool selfClosing = false;
    while (true) {
      while (i < html_.size() && isHtmlSpace(html_[i])) ++i;
      if (i >= html_.size()) return std::string_view::npos;
      if (html_[i] == '>') break;
      if (html_[i] == '/') {
        if (html_.substr(i, 2) != "/>") return std::string_view::npos;
        selfClosing = true;
        ++i;
        break;
      }
      // A name of lower-case letters, digits and `-`, upper case read as lower.
      if (!isAsciiAlpha(html_[i]) || attributes_.size() >= 32) return std::string_view::npos;
      const std::size_t nameStart = i;
      while (i < html_.size() && (isAsciiAlpha(html_[i]) || isAsciiDigit(html_[i]) || html_[i] == '-')) ++i;
      if (i >= html_.size()) return std::string_view::npos;
      Attribute attribute;
      attribute.name.assign(html_.substr(nameStart, i - nameStart));
      for (char& ch : attribute.name) ch = lower(ch);
      const std::size_t afterName = i;
      while (i < html_.size() && isHtmlSpace(html_[i])) ++i;
      if (i < html_.size() && html_[i] == '=') {
        ++i;
        while (i < html_.size() && isHtmlSpace(html_[i])) ++i;
        if (i >= html_.size()) return std::string_view::npos;
        if (html_[i] == '"' || html_[i] == '\'') {
          const std::size_t close = html_.find(html_[i], i + 1);
          if (close == std::string_view::npos || !readValue(i + 1, close, attribute.value))
            return std::string_view::npos;
          i = close + 1;
        } else {
          const std::size_t start = i;
          while (i < html_.size() && isUnquotedValueCharacter(html_[i])) ++i;
          if (i == start) return std::string_view::npos;
          attribute.value.assign(html_.substr(start, i - start));
        }
        if (i >= html_.size() || !(isHtmlSpace(html_[i]) || html_[i] == '>' || html_[i] == '/'))
          return std::string_view::npos;
      } else {
        attribute.bare = true;
        i = afterName;
        if (!(isHtmlSpace(html_[i]) || html_[i] == '>' || html_[i] == '/')) return std::string_view::npos;
      }
      for (const Attribute& earlier : attributes_)
        if (earlier.name == attribute.name) return std::string_view::npos;  // the parser keeps the first
      attributes_.push_back(std::move(attribute));
    }
    ++i;  // past `>`
    if (!element(tag, selfClosing, out)) return std::string_view::npos;
    return i;
  }

  bool hasAttribute(std::string_view name) const {
    return std::any_of(attributes_.begin(), attributes_.end(),
                       [name](const Attribute& attribute) { return attribute.name == name; });
  }

  std::string_view value(std::string_view name) const {
    for (const Attribute& attribute : attributes_)
      if (attribute.name == name) return attribute.value;
    return {};
  }

  // The element `tag` with `attributes_`, opened where the tree builder inserts it as it is and
  // closes nothing; written as the writer writes it. False when that is not sure.
  bool element(GumboTag tag, bool selfClosing, std::string& out) {
    const ElementRule& rule = rules()[tag];
    if (rule.action != Action::keep || isLeftToParser(tag) || stack_.size() >= kMaxNesting) return false;
    const bool isVoidTag = isVoid(tag);
    if (selfClosing && !isVoidTag) return false;
    // The table's own elements only where they belong, and nothing else there.
    const Context here = context();
    switch (tag) {
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT:
        if (here != Context::table) return false;
        break;
      case GUMBO_TAG_TR:
        if (here != Context::tableSection) return false;
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (here != Context::row) return false;
        break;
      default:
        if (here != Context::body) return false;
    }
    if (isOpen(GUMBO_TAG_P) && !isPhrasing(tag)) return false;
    if (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6 && isHeadingOpen()) return false;
    if ((tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR || tag == GUMBO_TAG_BUTTON) && isOpen(tag)) return false;
    if (tag == GUMBO_TAG_LI && (stack_.empty() || (stack_.back() != GUMBO_TAG_UL && stack_.back() != GUMBO_TAG_OL)))
      return false;
    if ((tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) && (stack_.empty() || stack_.back() != GUMBO_TAG_DL)) return false;
    if (tag == GUMBO_TAG_INPUT && !equalFolded(value("type"), "checkbox")) return true;  // dropped
    if (tag == GUMBO_TAG_A && hasAttribute("target")) return false;                      // its rel is the writer's
    const bool trusted = !attributes_.empty() && attributes_.front().name == "data-tolvu-trust" &&
                         trusted_.token.size() == kTokenLength && attributes_.front().value == trusted_.token;
    out += '<';
    out += gumbo_normalized_tagname(tag);
    if (trusted && !expand_) out += trustAttribute(trusted_);  // for another pass
    for (const Attribute& attribute : attributes_) {
      const std::string_view name = attribute.name;
      if (name == "data-tolvu-trust") continue;
      if (trusted) {
        if (name.starts_with("on")) continue;
      } else if (!isAllowedAttribute(rule, name)) {
        continue;
      }
      const bool url = isUrlAttribute(name);
      if (url && !(name == "srcset" ? isSafeSrcset(attribute.value) : isSafeUrl(attribute.value))) continue;
      out += ' ';
      out += name;
      if (trusted && attribute.bare) continue;
      out += "=\"";
      const auto rewritten = rewrittenAddress(name, attribute.value);
      const std::string_view text = rewritten ? std::string_view(*rewritten) : std::string_view(attribute.value);
      std::size_t copied = 0;  // the bytes before it are written; runs between replacements go whole
      for (std::size_t k = 0; k < text.size(); ++k) {
        const std::string_view replacement = entityOf(text[k], url);
        if (replacement.empty()) continue;
        out.append(text.substr(copied, k - copied)).append(replacement);
        copied = k + 1;
      }
      out.append(text.substr(copied));
      out += '"';
    }
    if (isVoidTag) {
      out += " />";
      return true;
    }
    out += '>';
    stack_.push_back(tag);
    return true;
  }

  std::string_view html_;
  const TrustedHtml& trusted_;
  bool expand_;
  std::vector<GumboTag> stack_;
  std::vector<Attribute> attributes_;
};

// The first line end at or after `at` (the position after its `\n`), or the end.
std::size_t lineEndFrom(std::string_view html, std::size_t at) {
  if (at >= html.size()) return html.size();
  if (at > 0 && html[at - 1] == '\n') return at;
  const std::size_t feed = html.find('\n', at);
  return feed == std::string_view::npos ? html.size() : feed + 1;
}

// Whether the markup holds a start tag the parser remembers past its end: `<form` or `<isindex`.
bool holdsForm(std::string_view html) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    const std::string_view rest = html.substr(i + 1, 7);
    if ((rest.size() >= 4 && equalFolded(rest.substr(0, 4), "form")) || equalFolded(rest, "isindex")) return true;
  }
  return false;
}

// About what the parser takes for a byte of ordinary HTML, for the budget's sake.
constexpr std::size_t kParsedBytesPerByte = 9;

// The pass the whole body's parse would make, made a stretch at a time; nullopt where that is
// left to the whole body's parse.
// `cuts` are where a stretch should end when it can (each after a line end; none: every line end).
std::optional<Pass> sanitizeInStretches(std::string_view html, const TrustedHtml& trusted, std::size_t memoryBudget,
                                        std::span<const std::size_t> cuts, bool expand) {
  if (memoryBudget < Arena::kChunk || holdsForm(html) || boundNesting(html)) return std::nullopt;
  const std::string nonce = trustToken();
  const std::string probeName = "tolvuprobe" + nonce;
  const std::string probeStart = "<" + probeName + ">";
  const std::string probe = probeStart + "</" + probeName + ">";
  Pass pass;
  pass.html.reserve(html.size() + html.size() / 8);
  Writer writer(trusted, nonce, pass.html, expand);
  StrictReader reader(html, trusted, expand);
  Arena arena(memoryBudget);
  const GumboOptions options = fragmentOptions(arena);
  const auto cutFrom = [&](std::size_t at) {
    if (cuts.empty()) return lineEndFrom(html, at);
    for (auto cut = std::lower_bound(cuts.begin(), cuts.end(), at); cut != cuts.end() && *cut < html.size(); ++cut)
      if (*cut > 0 && html[*cut - 1] == '\n') return *cut;
    return html.size();
  };
  std::size_t spent = Arena::kChunk;  // the whole body's parse starts with a chunk
  std::string stretch;
  for (std::size_t at = 0; at < html.size();) {
    const std::size_t written = pass.html.size();
    const StrictReader::Result read = reader.run(at, pass.html);
    if (read.sure) {
      spent += kParsedBytesPerByte * (read.at - at);
      at = read.at;
      continue;
    }
    pass.html.resize(written);
    for (std::size_t end = cutFrom(read.at + 1);;) {
      const bool last = end == html.size();
      const std::string_view piece = html.substr(at, end - at);
      const std::optional<std::string> parsedMarkers = markersForParsing(piece, trusted, nonce);
      stretch.assign(parsedMarkers ? std::string_view(*parsedMarkers) : piece);
      if (!last) stretch += probe;
      if (spent >= memoryBudget) return std::nullopt;
      arena.reset(memoryBudget - spent);
      const GumboOutput* output = parseWithin(arena, options, stretch);
      if (output == nullptr) return std::nullopt;
      const GumboVector& children = output->root->v.element.children;
      const auto* final =
          children.length > 0 ? static_cast<const GumboNode*>(children.data[children.length - 1]) : nullptr;
      const bool closed = last || (final != nullptr && final->type == GUMBO_NODE_ELEMENT &&
                                   std::string_view(final->v.element.original_tag.data,
                                                    final->v.element.original_tag.length) == probeStart);
      if (closed) {
        spent += arena.used();
        pass.moved = writeTree(*output->root, writer, !last, &pass.crowded) || pass.moved;
        at = end;
        break;
      }
      end = cutFrom(at + 4 * (end - at));
    }
  }
  if (spent > memoryBudget) return std::nullopt;
  return pass;
}

// One pass: in stretches where that is the same.
// With `expand`, the fragments are written in place of their markers.
Pass sanitizePass(std::string_view html, const TrustedHtml& trusted, std::size_t memoryBudget,
                  std::span<const std::size_t> cuts, bool expand) {
  if (std::optional<Pass> pass = sanitizeInStretches(html, trusted, memoryBudget, cuts, expand))
    return std::move(*pass);
  return sanitizeOnce(html, trusted, memoryBudget, expand);
}

}  // namespace

bool isAllowedUrl(std::string_view url) { return isSafeUrl(url); }

std::string trustToken() {
  std::random_device device;  // 32 random bits a call
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word)
    for (std::uint32_t bits = device(), k = 0; k < 8; ++k, bits >>= 4) token += kDigits[bits & 15];
  return token;
}

std::string trustAttribute(const TrustedHtml& trusted) { return " data-tolvu-trust=\"" + trusted.token + "\""; }

std::string trustedMarker(const TrustedHtml& trusted, std::size_t index) {
  return std::string(kMarkerOpen) + trusted.token + std::to_string(index) + std::string(kMarkerClose);
}

std::string sanitizeHtml(std::string_view html, const TrustedHtml& trusted, std::span<const std::size_t> cuts) {
  return sanitizeHtml(html, trusted, parseBudget(html.size()), cuts);
}

std::string sanitizeHtml(std::string_view html, const TrustedHtml& trusted, std::size_t memoryBudget,
                         std::span<const std::size_t> cuts) {
  // A tree the parser rearranged is written again from the parse of what was written (a few
  // times at most: what is written is tidier each time). Each pass is first made as the last
  // (the fragments in place, with no copy to put them there); only a rearranged tree is made
  // again with the markers, for the next pass to keep.
  // Addresses are rewritten in the first pass only: what it wrote has them rewritten.
  // A tree that is still rearranged after kMaxPasses (only deeply misnested formatting, where the
  // nesting bound and the parser's reconstructions take turns) is written as text.
  const std::string_view input = html;
  std::string written;
  std::optional<AddressRewrite> rewritten;
  for (int pass = 0;; ++pass) {
    const std::span<const std::size_t> passCuts = pass == 0 ? cuts : std::span<const std::size_t>();
    Pass last = sanitizePass(html, trusted, memoryBudget, passCuts, true);
    if (isFinal(last)) return std::move(last.html);
    if (pass + 1 == kMaxPasses) return asText(input, trusted, true).html;
    written = sanitizePass(html, trusted, memoryBudget, passCuts, false).html;
    html = written;
    if (!rewritten) rewritten.emplace(nullptr);
  }
}

std::string sanitizeHtmlWhole(std::string_view html, const TrustedHtml& trusted) {
  const std::size_t memoryBudget = parseBudget(html.size());
  Pass pass = sanitizeOnce(html, trusted, memoryBudget);
  const AddressRewrite rewritten(nullptr);
  for (int again = 1; !isFinal(pass); ++again) {
    if (again == kMaxPasses) return asText(html, trusted, true).html;
    pass = sanitizeOnce(pass.html, trusted, memoryBudget);
  }
  return sanitizeOnce(pass.html, trusted, memoryBudget, true).html;
}

}  // namespace gfm

}  // namespace tolvu
