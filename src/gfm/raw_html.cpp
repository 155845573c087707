// The tokenizer's states are followed only as far as they decide where a construct ends: the tag
// states (a quote opens a value only right after `=`), the comment states (`<!-->`, `<!--->`,
// `-->` and `--!>` end one) and the bogus comment and doctype states (the first `>`). Each piece
// is read once, left to right: linear in its length.
#include "gfm/raw_html.h"

#include <array>

#include "text/html.h"

namespace tolvu {

namespace gfm {
namespace {

// The tokenizer's white space: CR is read as LF before it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}

bool isRawTextName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{"title",   "textarea", "style",  "xmp",      "iframe",
                                                          "noembed", "noframes", "script", "plaintext"};
  for (const std::string_view each : kNames)
    if (equalFolded(name, each)) return true;
  return false;
}

// Elements whose content the parser reads otherwise than the renderer's markup needs (a list
// box's text, foreign content) up to their own end tag: open only where the piece closes them.
bool mustEndInPiece(std::string_view name) {
  return equalFolded(name, "select") || equalFolded(name, "svg") || equalFolded(name, "math");
}

using text::appendEscaped;

constexpr std::size_t npos = std::string_view::npos;

// The end (the position after `>`) of the tag whose name ends at `i`, or npos when the piece ends
// first.
std::size_t tagEnd(std::string_view html, std::size_t i) {
  enum class State { beforeName, name, afterName, beforeValue, quoted, unquoted, afterQuoted, selfClosing };
  State state = State::beforeName;
  char quote = 0;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::beforeName:
        if (isSpace(c) || c == '/') break;
        if (c == '>') return i + 1;
        state = State::name;  // `=` here starts a name too
        break;
      case State::name:
        if (isSpace(c)) state = State::afterName;
        else if (c == '/') state = State::selfClosing;
        else if (c == '=') state = State::beforeValue;
        else if (c == '>') return i + 1;
        break;
      case State::afterName:
        if (isSpace(c)) break;
        if (c == '/') state = State::selfClosing;
        else if (c == '=') state = State::beforeValue;
        else if (c == '>') return i + 1;
        else state = State::name;
        break;
      case State::beforeValue:
        if (isSpace(c)) break;
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::quoted;
        } else if (c == '>') {
          return i + 1;
        } else {
          state = State::unquoted;
        }
        break;
      case State::quoted:
        if (c == quote) state = State::afterQuoted;
        break;
      case State::unquoted:
        if (isSpace(c)) state = State::beforeName;
        else if (c == '>') return i + 1;
        break;
      case State::afterQuoted:
        if (isSpace(c)) state = State::beforeName;
        else if (c == '/') state = State::selfClosing;
        else if (c == '>') return i + 1;
        else {
          state = State::beforeName;
          --i;  // read again as the start of a name
        }
        break;
      case State::selfClosing:
        if (c == '>') return i + 1;
        state = State::beforeName;
        --i;
        break;
    }
  }
  return npos;
}

// The end of the comment whose `<!--` is at `at`, or npos.
std::size_t commentEnd(std::string_view html, std::size_t at) {
  const std::size_t body = at + 4;
  if (html.substr(body, 1) == ">") return body + 1;
  if (html.substr(body, 2) == "->") return body + 2;
  for (std::size_t i = html.find("--", body); i != npos; i = html.find("--", i + 1)) {
    if (html.substr(i + 2, 1) == ">") return i + 3;
    if (html.substr(i + 2, 2) == "!>") return i + 4;
  }
  return npos;
}

// Whether `</name` followed by what ends a tag name comes at or after `from`.
bool endTagFollows(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != npos; i = html.find("</", i + 1)) {
    const std::size_t after = i + 2 + name.size();
    if (after > html.size() || !equalFolded(html.substr(i + 2, name.size()), name)) continue;
    if (after == html.size() || isSpace(html[after]) || html[after] == '/' || html[after] == '>') return true;
  }
  return false;
}

}  // namespace

std::string closedRawHtml(std::string_view html) {
  std::string out;
  out.reserve(html.size() + 8);
  std::size_t copied = 0;
  // The construct at `at` written as text, up to the end of the piece.
  const auto restAsText = [&](std::size_t at) {
    out.append(html.substr(copied, at - copied));
    appendEscaped(out, html.substr(at));
    copied = html.size();
  };
  // The `<` at `at` written as `&lt;`; what follows it is read again as text.
  const auto escapeOpener = [&](std::size_t at) {
    out.append(html.substr(copied, at - copied));
    out += "&lt;";
    copied = at + 1;
  };
  std::size_t i = html.find('<');
  while (i != npos) {
    const std::string_view rest = html.substr(i);
    std::size_t next = i + 1;  // where reading goes on
    if (rest.size() == 1) {
      escapeOpener(i);  // the renderer's next character must not complete it
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = commentEnd(html, i);
      if (end == npos) {
        restAsText(i);
        return out;
      }
      next = end;
    } else if (rest.starts_with("<![CDATA[")) {
      escapeOpener(i);
    } else if (rest[1] == '!' || rest[1] == '?') {
      const std::size_t end = html.find('>', i + 2);
      if (end == npos) {
        restAsText(i);
        return out;
      }
      next = end + 1;
    } else if (rest[1] == '/' || isAsciiAlpha(rest[1])) {
      const bool endTag = rest[1] == '/';
      const std::size_t nameStart = i + (endTag ? 2 : 1);
      if (nameStart == html.size()) {
        escapeOpener(i);
      } else if (endTag && html[nameStart] == '>') {
        next = nameStart + 1;  // `</>`: nothing
      } else if (endTag && !isAsciiAlpha(html[nameStart])) {
        const std::size_t end = html.find('>', nameStart);  // a bogus comment
        if (end == npos) {
          restAsText(i);
          return out;
        }
        next = end + 1;
      } else {
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && !isSpace(html[nameEnd]) && html[nameEnd] != '/' && html[nameEnd] != '>')
          ++nameEnd;
        const std::string_view name = html.substr(nameStart, nameEnd - nameStart);
        if (isRawTextName(name) || (!endTag && mustEndInPiece(name) && !endTagFollows(html, nameEnd, name))) {
          escapeOpener(i);
        } else {
          const std::size_t end = tagEnd(html, nameEnd);
          if (end == npos) {
            restAsText(i);
            return out;
          }
          next = end;
        }
      }
    }
    i = html.find('<', next);
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace gfm

}  // namespace tolvu
