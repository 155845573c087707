#pragma once
// Independent checks of a rendered body's shape, for the tests and the fuzz targets:
// - `unclosedMarkup`: read from the HTML tokenizer's data state, every tag, comment and
//   declaration ends before anything else starts, and the body ends in the data state, so that
//   the page's next element (or the renderer's next block) is read as the tag it is;
// - `misbuiltTree`: the tree the body's tags spell as written (each start tag opens an element,
//   each end tag closes the one open, void elements close themselves) is the tree an HTML5 parser
//   builds from the body: nothing implied, closed early, moved or dropped;
// - `pageText`: the text a page shows of a body, as a browser's parse of it holds it.
// A writer that escapes its text and attributes and writes a tree out element by element passes
// the first whatever the tree, and the second when the tree is one the parser builds.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace html_shape {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements after whose start tag the tokenizer stops reading tags (raw text, RCDATA, plaintext).
inline bool switchesTokenizer(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames{"script",   "style",    "xmp",      "iframe", "noembed",
                                                           "noframes", "noscript", "textarea", "title",  "plaintext"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

inline bool isVoidElement(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kNames{"area", "base",  "br",     "col",      "embed",   "hr",
                                                           "img",  "input", "link",   "meta",     "source",  "track",
                                                           "wbr",  "param", "keygen", "basefont", "bgsound", "frame"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

struct Token {
  enum class Kind { text, startTag, endTag, comment };
  Kind kind = Kind::text;
  std::size_t at = 0;                                                // where it starts in the body
  std::string_view raw;                                              // text: as written
  std::string name;                                                  // tags: lower case
  std::vector<std::pair<std::string, std::string_view>> attributes;  // names lower case, values as written
  bool selfClosing = false;
};

struct Reading {
  std::vector<Token> tokens;
  std::optional<std::string> fault;  // the first place where the body leaves the data state for good
};

// The body read as the HTML tokenizer reads it from its data state (the states a body can reach:
// tags with their attributes, comments, bogus comments and declarations). Stricter than the
// tokenizer in three ways, all of which a writer that escapes never meets: a `<` inside a tag or a
// comment (where a tag the writer meant would have started), a `<` in text that starts nothing
// (one the writer left unescaped), and a start tag after which the tokenizer would read no more
// tags (script, style, textarea...).
inline Reading readMarkup(std::string_view html) {
  Reading reading;
  const auto fail = [&reading](std::string what, std::size_t at) {
    reading.fault = std::move(what) + " at byte " + std::to_string(at);
  };
  std::size_t i = 0, text = 0;
  int svgDepth = 0;
  const auto flushText = [&](std::size_t end) {
    if (end > text) reading.tokens.push_back({Token::Kind::text, text, html.substr(text, end - text), {}, {}, false});
  };
  // The end of a comment or declaration that runs to `close` (not found: an unclosed one), with
  // no `<` inside.
  const auto skipTo = [&](std::size_t from, std::string_view close, std::size_t start, const char* what) {
    const std::size_t end = html.find(close, from);
    const std::size_t lt = html.find('<', from);
    if (end == std::string_view::npos) return fail(std::string("an unclosed ") + what, start), std::string_view::npos;
    if (lt < end) return fail(std::string("a `<` inside a ") + what, lt), std::string_view::npos;
    return end + close.size();
  };
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::size_t start = i;
    const std::string_view rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      flushText(start);
      std::size_t end;
      if (rest.substr(4).starts_with(">")) {
        end = start + 5;
      } else if (rest.substr(4).starts_with("->")) {
        end = start + 6;
      } else {
        // The first `-->` or `--!>`; the dashes of `<!--` may be a closing's own (`<!---->`).
        const std::size_t dashes = html.find("-->", start + 4), bang = html.find("--!>", start + 4);
        const std::size_t close = std::min(dashes, bang);
        const std::size_t lt = html.find('<', start + 4);
        if (close == std::string_view::npos) return fail("an unclosed comment", start), reading;
        if (lt < close) return fail("a `<` inside a comment", lt), reading;
        end = close + (close == dashes ? 3 : 4);
      }
      reading.tokens.push_back({Token::Kind::comment, start, html.substr(start, end - start), {}, {}, false});
      i = text = end;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?") ||
        (rest.starts_with("</") && rest.size() > 2 && !isAsciiAlpha(rest[2]) && rest[2] != '>')) {
      // A declaration or a bogus comment: up to the next `>`.
      flushText(start);
      const std::size_t end = skipTo(start + 2, ">", start, "declaration or bogus comment");
      if (end == std::string_view::npos) return reading;
      reading.tokens.push_back({Token::Kind::comment, start, html.substr(start, end - start), {}, {}, false});
      i = text = end;
      continue;
    }
    const bool endTag = rest.starts_with("</");
    const std::size_t nameAt = start + (endTag ? 2 : 1);
    if (nameAt >= html.size() || !isAsciiAlpha(html[nameAt])) return fail("a `<` that starts nothing", start), reading;
    flushText(start);
    Token token;
    token.kind = endTag ? Token::Kind::endTag : Token::Kind::startTag;
    token.at = start;
    i = nameAt;
    while (i < html.size() && !isHtmlSpace(html[i]) && html[i] != '/' && html[i] != '>') {
      if (html[i] == '<') return fail("a `<` inside a tag", i), reading;
      token.name += lowerAscii(html[i++]);
    }
    // The attributes, as the tokenizer's attribute states read them.
    bool closed = false;
    while (i < html.size()) {
      const char c = html[i];
      if (isHtmlSpace(c)) {
        ++i;
      } else if (c == '>') {
        closed = true;
        ++i;
        break;
      } else if (c == '/') {
        ++i;
        if (i < html.size() && html[i] == '>') {
          token.selfClosing = true;
          closed = true;
          ++i;
          break;
        }
      } else if (c == '<') {
        return fail("a `<` inside a tag", i), reading;
      } else {
        std::string name(1, lowerAscii(c));  // a first `=` belongs to the name
        ++i;
        while (i < html.size() && !isHtmlSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
          if (html[i] == '<') return fail("a `<` inside a tag", i), reading;
          name += lowerAscii(html[i++]);
        }
        while (i < html.size() && isHtmlSpace(html[i])) ++i;
        std::string_view value;
        if (i < html.size() && html[i] == '=') {
          ++i;
          while (i < html.size() && isHtmlSpace(html[i])) ++i;
          if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
            const std::size_t close = html.find(html[i], i + 1);
            if (close == std::string_view::npos) return fail("an unclosed attribute value", i), reading;
            if (const std::size_t lt = html.find('<', i + 1); lt < close)
              return fail("a `<` inside an attribute value", lt), reading;
            value = html.substr(i + 1, close - i - 1);
            i = close + 1;
          } else {
            const std::size_t from = i;
            while (i < html.size() && !isHtmlSpace(html[i]) && html[i] != '>') {
              if (html[i] == '<') return fail("a `<` inside a tag", i), reading;
              ++i;
            }
            value = html.substr(from, i - from);
          }
        }
        token.attributes.emplace_back(std::move(name), value);
      }
    }
    if (!closed) return fail("an unclosed tag", start), reading;
    // Inside <svg> the tree builder keeps the tokenizer reading tags after a <title> (a drawing's
    // name): it is an SVG element there. The renderer's drawings hold SVG elements only.
    if (token.name == "svg" && !token.selfClosing) svgDepth += endTag ? (svgDepth > 0 ? -1 : 0) : 1;
    const bool svgTitle = svgDepth > 0 && token.name == "title";
    if (!endTag && !svgTitle && switchesTokenizer(token.name))
      return fail("a start tag <" + token.name + ">", start), reading;
    reading.tokens.push_back(std::move(token));
    text = i;
  }
  flushText(html.size());
  return reading;
}

inline std::optional<std::string> unclosedMarkup(std::string_view html) { return readMarkup(html).fault; }

// ---- The tree as written, against the parse ----

// `text` as the parser keeps it: the characters it replaces (a control other than tab, LF, FF and
// CR, a C1 control, a noncharacter) as U+FFFD, NUL gone from text (where the tree builder ignores
// it) and U+FFFD in an attribute; nullopt when it holds what is not UTF-8, which the parser
// replaces a sequence at a time.
inline std::optional<std::string> parsedCharacters(std::string text, bool attribute) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) {
      if (attribute) out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || i + length > text.size()) return std::nullopt;
    std::uint32_t c = length == 1 ? byte : byte & (length == 4 ? 0x07u : length == 3 ? 0x0Fu : 0x1Fu);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3Fu);
    }
    const std::uint32_t smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : length == 2 ? 0x80 : 0;
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    const bool replaced = (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
                          (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    if (replaced) out += "\xEF\xBF\xBD";
    else out.append(text, i, length);
    i += length;
  }
  return out;
}

// `raw` (a text, or an attribute's value) as the parser keeps it: line ends as LF, the character
// references a writer uses decoded, then as `parsedCharacters`. nullopt when it holds another
// reference (another named one, or a number the parser maps), whose decoding is not checked.
inline std::optional<std::string> decodedText(std::string_view raw, bool attribute = false) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    const std::string_view reference = raw.substr(i + 1, semicolon == std::string_view::npos ? 0 : semicolon - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    const auto named = std::find_if(kNamed.begin(), kNamed.end(), [&](const auto& n) { return n.first == reference; });
    if (semicolon != std::string_view::npos && named != kNamed.end()) {
      out += named->second;
      i = semicolon;
      continue;
    }
    if (semicolon != std::string_view::npos && reference.size() >= 2 && reference.size() <= 8 && reference[0] == '#') {
      const bool hex = reference[1] == 'x' || reference[1] == 'X';
      std::uint32_t value = 0;
      bool digits = reference.size() > (hex ? 2u : 1u);
      for (std::size_t k = hex ? 2 : 1; k < reference.size() && digits; ++k) {
        const char d = lowerAscii(reference[k]);
        const bool decimal = d >= '0' && d <= '9', letter = hex && d >= 'a' && d <= 'f';
        digits = decimal || letter;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(decimal ? d - '0' : d - 'a' + 10);
      }
      // Plain characters only: the parser maps NUL, C1 controls, surrogates and what is out of range,
      // and keeps what it would replace in the input.
      if (!digits || value < 0x20 || (value >= 0x7F && value <= 0x9F) || (value >= 0xD800 && value <= 0xDFFF) ||
          value > 0x10FFFF || (value >= 0xFDD0 && value <= 0xFDEF) || (value & 0xFFFE) == 0xFFFE)
        return std::nullopt;
      if (value < 0x80) {
        out += static_cast<char>(value);
      } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
      } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
      }
      i = semicolon;
      continue;
    }
    // A bare `&` stays one; anything that could be a reference is not checked.
    if (i + 1 < raw.size() &&
        (isAsciiAlpha(raw[i + 1]) || raw[i + 1] == '#' || (raw[i + 1] >= '0' && raw[i + 1] <= '9')))
      return std::nullopt;
    out += c;
  }
  return parsedCharacters(std::move(out), attribute);
}

// A node of the tree as written: an element or a text (`element` false).
struct WrittenNode {
  bool element = false;
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  std::optional<std::string> text;  // nullopt: a text whose references are not checked
  std::vector<std::size_t> children;
};

// The tree `tokens` spell, its root at index 0; nullopt and `fault` set where an end tag does not
// close the element open, or an element is left open.
inline std::optional<std::vector<WrittenNode>> writtenTree(const std::vector<Token>& tokens, std::string& fault) {
  std::vector<WrittenNode> nodes(1);
  nodes[0].element = true;
  std::vector<std::size_t> open{0};
  bool newlineDropped = false;  // the parser drops a line feed right after <pre>, <listing> and <textarea>
  for (const Token& token : tokens) {
    const bool afterPre = std::exchange(newlineDropped, false);
    switch (token.kind) {
      case Token::Kind::comment: break;
      case Token::Kind::text: {
        std::optional<std::string> text = decodedText(token.raw);
        if (text && afterPre && text->starts_with('\n')) text->erase(0, 1);
        if (text && text->empty()) break;
        WrittenNode& parent = nodes[open.back()];
        // Adjacent texts (around a comment) are one to the parser.
        if (!parent.children.empty() && !nodes[parent.children.back()].element) {
          WrittenNode& last = nodes[parent.children.back()];
          if (last.text && text) *last.text += *text;
          else last.text.reset();
          break;
        }
        nodes.push_back({false, {}, {}, std::move(text), {}});
        nodes[open.back()].children.push_back(nodes.size() - 1);
        break;
      }
      case Token::Kind::startTag: {
        WrittenNode element{true, token.name, {}, std::nullopt, {}};
        // A repeated attribute is dropped, as the parser drops it.
        for (const auto& attribute : token.attributes) {
          const bool repeated = std::any_of(element.attributes.begin(), element.attributes.end(),
                                            [&](const auto& a) { return a.first == attribute.first; });
          if (!repeated) element.attributes.emplace_back(attribute.first, decodedText(attribute.second, true));
        }
        nodes.push_back(std::move(element));
        nodes[open.back()].children.push_back(nodes.size() - 1);
        // In SVG (foreign content) a start tag's "/>" closes its element, as the parser reads it.
        const bool inSvg = std::any_of(open.begin(), open.end(), [&](std::size_t k) { return nodes[k].name == "svg"; });
        if (!isVoidElement(token.name) && !(token.selfClosing && (inSvg || token.name == "svg")))
          open.push_back(nodes.size() - 1);
        newlineDropped = token.name == "pre" || token.name == "listing" || token.name == "textarea";
        break;
      }
      case Token::Kind::endTag:
        if (open.size() == 1 || nodes[open.back()].name != token.name) {
          fault = "</" + token.name + "> at byte " + std::to_string(token.at) + " closes " +
                  (open.size() == 1 ? std::string("nothing") : "<" + nodes[open.back()].name + ">");
          return std::nullopt;
        }
        open.pop_back();
        break;
    }
  }
  if (open.size() > 1) {
    fault = "<" + nodes[open.back()].name + "> is left open";
    return std::nullopt;
  }
  return nodes;
}

inline GumboOutput* parseFragment(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

inline std::string elementName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  std::transform(name.begin(), name.end(), name.begin(), lowerAscii);
  return name;
}

// The children of a parsed element as the written tree has them: comments left out, adjacent
// texts joined into one (whose node is nullptr).
struct ParsedChild {
  const GumboNode* node;
  std::string text;
};

inline std::vector<ParsedChild> parsedChildren(const GumboNode& node) {
  std::vector<ParsedChild> children;
  bool lastText = false;
  for (unsigned k = 0; k < node.v.element.children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(node.v.element.children.data[k]);
    if (child->type == GUMBO_NODE_COMMENT) continue;
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
      if (lastText) children.back().text += child->v.text.text;
      else children.push_back({nullptr, child->v.text.text});
      lastText = true;
    } else {
      children.push_back({child, {}});
      lastText = false;
    }
  }
  return children;
}

// Where the parse of `html` differs from the tree its tags spell; nullopt when they are the same.
// Elements are compared by name and attributes (values where their references are checked),
// texts by their characters.
inline std::optional<std::string> misbuiltTree(std::string_view html) {
  const Reading reading = readMarkup(html);
  if (reading.fault) return "it does not read as markup: " + *reading.fault;
  std::string fault;
  const auto written = writtenTree(reading.tokens, fault);
  if (!written) return "its tags do not nest: " + fault;
  GumboOutput* output = parseFragment(html);
  std::optional<std::string> difference;
  std::vector<std::pair<std::size_t, const GumboNode*>> pending{{0, output->root}};
  while (!pending.empty() && !difference) {
    const auto [index, parsed] = pending.back();
    pending.pop_back();
    const WrittenNode& node = (*written)[index];
    const GumboElement& element = parsed->v.element;
    const std::string name = index == 0 ? std::string() : elementName(element);
    if (index != 0 && name != node.name) {
      difference = "<" + node.name + "> is parsed as <" + name + ">";
      break;
    }
    if (index != 0) {
      std::vector<std::pair<std::string, std::string>> attributes;
      for (unsigned k = 0; k < element.attributes.length; ++k) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
        // SVG's attribute names keep their case in the tree (viewBox); the written ones are lower case.
        std::string lowered(attribute->name);
        for (char& c : lowered) c = lowerAscii(c);
        attributes.emplace_back(std::move(lowered), attribute->value);
      }
      bool same = attributes.size() == node.attributes.size();
      for (std::size_t k = 0; same && k < attributes.size(); ++k)
        same = attributes[k].first == node.attributes[k].first &&
               (!node.attributes[k].second || *node.attributes[k].second == attributes[k].second);
      if (!same) {
        difference = "the attributes of <" + name + "> are parsed otherwise";
        break;
      }
    }
    const std::vector<ParsedChild> children = parsedChildren(*parsed);
    if (children.size() != node.children.size()) {
      difference = "<" + (index == 0 ? std::string("body") : name) + "> has " + std::to_string(node.children.size()) +
                   " children as written and " + std::to_string(children.size()) + " as parsed";
      break;
    }
    for (std::size_t k = 0; k < children.size(); ++k) {
      const WrittenNode& child = (*written)[node.children[k]];
      if (child.element != (children[k].node != nullptr)) {
        difference = "a child of <" + (index == 0 ? std::string("body") : name) + "> is " +
                     (child.element ? "<" + child.name + ">" : std::string("text")) + " as written, not as parsed";
        break;
      }
      if (child.element) pending.emplace_back(node.children[k], children[k].node);
      else if (child.text && *child.text != children[k].text)
        difference = "a text in <" + (index == 0 ? std::string("body") : name) + "> is \"" +
                     children[k].text.substr(0, 80) + "\" as parsed";
      if (difference) break;
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return difference;
}

// ---- The page's text ----

// Elements whose text a page does not show as its own.
inline bool hidesText(const GumboNode& node) {
  if (node.type == GUMBO_NODE_TEMPLATE) return true;
  switch (node.v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_HEAD: return true;
    default: return false;
  }
}

// The text under `node`, in document order, outside elements whose text a page does not show.
inline std::string textOf(const GumboNode& node) {
  std::string text;
  std::vector<const GumboNode*> pending{&node};
  while (!pending.empty()) {
    const GumboNode* next = pending.back();
    pending.pop_back();
    if (next->type == GUMBO_NODE_TEXT || next->type == GUMBO_NODE_WHITESPACE || next->type == GUMBO_NODE_CDATA) {
      text += next->v.text.text;
      continue;
    }
    if ((next->type != GUMBO_NODE_ELEMENT && next->type != GUMBO_NODE_TEMPLATE) || hidesText(*next)) continue;
    // A block boundary separates words the way the page shows them.
    text += ' ';
    for (unsigned k = next->v.element.children.length; k-- > 0;)
      pending.push_back(static_cast<const GumboNode*>(next->v.element.children.data[k]));
  }
  return text;
}

// The text a page shows of the body `html`, as a browser's parse of it holds it.
inline std::string pageText(std::string_view html) {
  GumboOutput* output = parseFragment(html);
  std::string text = textOf(*output->root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return text;
}

// Runs of white space as one space, none at the ends: text compared as a page shows it.
inline std::string collapsedSpaces(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (isHtmlSpace(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace html_shape
