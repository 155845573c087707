// ATX headings, the heading markup shared with setext headings, and anchors.
#include <algorithm>

#include "markdown/renderer.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/pattern_classes.h"

namespace tolvu {

namespace MarkdownRenderer {

using namespace std::string_view_literals;
namespace {

// The pattern's \s: the tab, the space separators and the line breaks (Unicode White_Space).
bool isPatternSpace(char16_t c) { return text::isHorizontalSpace(c) || text::isLineTerminator(c); }

// The text without a closing sequence, the one match of "\s+#+\s*$". ICU backtracks through every
// run of white space before a "#" (seconds for ten thousand spaces), so the match is found by hand:
// the trailing white space, the run of "#" before it and the white space before that, whole runs
// since the match starts as early as it can.
std::u16string_view withoutClosingSequence(std::u16string_view text) {
  std::size_t end = text.size();
  while (end > 0 && isPatternSpace(text[end - 1])) --end;
  std::size_t hashes = end;
  while (hashes > 0 && text[hashes - 1] == u'#') --hashes;
  std::size_t start = hashes;
  while (start > 0 && isPatternSpace(text[start - 1])) --start;
  if (hashes == end || start == hashes) return text;
  return text.substr(0, start);
}

}  // namespace

std::optional<Heading> heading(std::u16string_view trimmedLine) {
  std::size_t level = 0;
  while (level < trimmedLine.size() && trimmedLine[level] == u'#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  // The marks must be followed by the end or by a space that is a character of its own; a mark
  // carrying a combining mark is no "#" either, and then what follows is no space.
  const std::u16string_view rest = trimmedLine.substr(level);
  if (!rest.empty() && (rest[0] != u' ' || !text::isCharacterBoundary(trimmedLine, level + 1))) return std::nullopt;
  const std::u16string_view headingText = withoutClosingSequence(text::trim(rest));
  if (headingText.empty() || text::consistsOnlyOf(headingText, u'#')) return Heading{static_cast<int>(level), {}};
  return Heading{static_cast<int>(level), std::u16string(headingText)};
}

namespace {

// The characters of inline markup, which anchors leave out: every match of "[`*_~\[\]()!]".
bool isMarkup(char16_t c) {
  switch (c) {
    case u'`': case u'*': case u'_': case u'~': case u'[': case u']': case u'(': case u')': case u'!': return true;
    default: return false;
  }
}

// The anchor of a heading text made only of ASCII units, appended to `out`. Two ASCII units are two
// characters (CR LF aside, which is dropped whole either way), so it needs no character
// segmentation, and lower case is A-Z made a-z. Nothing it writes needs escaping.
void appendAsciiSlug(std::u16string& out, std::u16string_view headingText) {
  for (char16_t c : headingText) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) out += c;
    else if (c == u' ' || c == u'-') out += u'-';
  }
}

bool isAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

}  // namespace

std::u16string slug(std::u16string_view headingText) {
  std::u16string anchor;
  anchor.reserve(headingText.size());
  if (isAscii(headingText)) {
    appendAsciiSlug(anchor, headingText);
    return anchor;
  }
  // Every markup character is a single ASCII unit, so dropping those units is what replacing the
  // matches by nothing does.
  std::u16string cleaned;
  cleaned.reserve(headingText.size());
  for (const char16_t c : headingText)
    if (!isMarkup(c)) cleaned += c;
  const std::u16string lower = text::toLower(cleaned);
  for (const std::u16string_view character : text::characters(lower)) {
    if (text::isLetter(character) || text::isNumber(character)) anchor += character;
    else if (character == u" " || character == u"-") anchor += u'-';
  }
  return anchor;
}

void appendHeading(std::u16string& out, int level, std::u16string_view headingText, std::u16string_view attributes,
                   bool annotate) {
  out += u"<h"sv;
  text::appendDecimal(out, level);
  out += u" id=\""sv;
  // A letter keeps its whole character, and a prepended letter (U+0D4E) takes the next one with
  // it, a double quote included: the anchor is escaped like any text in an attribute.
  if (isAscii(headingText)) appendAsciiSlug(out, headingText);
  else text::appendEscaped(out, slug(headingText));
  out.append(u"\"").append(attributes).append(u">");
  appendInline(out, headingText, annotate);
  out += u"</h"sv;
  text::appendDecimal(out, level);
  out += u">\n"sv;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
