/*
 * Works on UTF-16 text at three levels: single units for trimming, splitting and literal
 * replacement, code points for case mapping and character tests, and whole grapheme clusters for
 * counting, boundary tests and dropping. The cluster functions share one break iterator per
 * thread, which a CharacterScan points at the text for the length of one call. Where plain ASCII
 * settles the answer, the boundary test and dropFirst skip that iterator. Views handed back point
 * into the caller's text, so that text must outlive them.
 */
#include "text/strings.h"
#include "text/pattern_classes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tolvu {

namespace text {
namespace {

// Character boundaries come from ICU's grapheme-cluster iterator. Creating one is costly, so each
// thread keeps one and points it at the text it is asked about.
icu::BreakIterator& characterIterator() {
  // The initializer runs on a thread's first call. A failure there ends the process, so callers
  // get a reference and have no status to check.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) {
      std::fprintf(stderr, "tolvu: cannot create the character iterator: %s\n", u_errorName(status));
      std::abort();
    }
    return made;
  }();
  return *iterator;
}

// Points the thread's iterator at `text` for the lifetime of this object.
class CharacterScan {
 public:
  // Only one scan may be in use on a thread at a time: a second one would move the shared iterator
  // to its own text. The characters are not copied, so `text` must outlive the scan.
  explicit CharacterScan(std::u16string_view text) : iterator_(characterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&utext_, reinterpret_cast<const UChar*>(text.data()), static_cast<int64_t>(text.size()), &status);
    iterator_.setText(&utext_, status);
  }
  // The iterator holds its own shallow clone of the UText, so closing this one does not disturb
  // it. It keeps referring to the old text until the next scan resets it, which is why it is
  // reached through a scan.
  ~CharacterScan() { utext_close(&utext_); }
  CharacterScan(const CharacterScan&) = delete;
  CharacterScan& operator=(const CharacterScan&) = delete;
  icu::BreakIterator* operator->() { return &iterator_; }

 private:
  icu::BreakIterator& iterator_;
  UText utext_ = UTEXT_INITIALIZER;
};

// Joins a surrogate pair into one code point; an unpaired surrogate comes back as itself. Empty
// text gives 0, the same as U+0000, so callers test for emptiness themselves.
char32_t firstCodePoint(std::u16string_view text) {
  if (text.empty()) return 0;
  std::size_t i = 0;
  UChar32 c;
  U16_NEXT(text.data(), i, text.size(), c);
  return static_cast<char32_t>(c);
}

// The second loop stops at `start`, so text that is dropped entirely gives an empty view: for
// three spaces, start and end are both 3.
std::u16string_view trimWhere(std::u16string_view text, bool (*drop)(char16_t, std::u16string_view),
                              std::u16string_view extra) {
  std::size_t start = 0, end = text.size();
  while (start < end && drop(text[start], extra)) ++start;
  while (end > start && drop(text[end - 1], extra)) --end;
  return text.substr(start, end - start);
}

// Every horizontal space and line break is in the Basic Multilingual Plane, so the tests can look
// at single UTF-16 units.
bool horizontalOrBreak(char16_t c, std::u16string_view) { return isHorizontalSpace(c) || isLineTerminator(c); }
// `extra` is a set of single units, in any order, not a string to be matched as a whole.
bool horizontalOrExtra(char16_t c, std::u16string_view extra) {
  return isHorizontalSpace(c) || extra.find(c) != std::u16string_view::npos;
}

void appendLowerCodePoint(std::u16string& out, UChar32 c) {
  if (c < 0x80) {
    out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  // One code point at a time, so no mapping depends on its neighbours (final sigma stays σ).
  UChar source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, c);
  // A lower-case mapping can need more units than its source, so the buffer is larger than the two
  // units of a pair.
  UChar buffer[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = u_strToLower(buffer, 8, source, length, "", &status);
  // If the mapping fails, the code point is kept unchanged rather than lost.
  if (U_FAILURE(status)) {
    out.append(reinterpret_cast<const char16_t*>(source), static_cast<std::size_t>(length));
    return;
  }
  out.append(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(written));
}

}  // namespace

bool isHorizontalSpace(char32_t c) {
  if (c == u'\t' || c == u' ') return true;
  if (c < 0x80) return false;
  // No-break space (U+00A0) is in this category and counts. U+0085, U+2028 and U+2029 are in other
  // categories, which keeps line breaks out.
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::u16string_view trimWhitespaceAndNewlines(std::u16string_view text) {
  return trimWhere(text, horizontalOrBreak, {});
}

std::u16string_view trimSpaceAnd(std::u16string_view text, std::u16string_view extra) {
  return trimWhere(text, horizontalOrExtra, extra);
}

std::u16string_view dropLeadingSpaces(std::u16string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == u' ') ++start;
  return text.substr(start);
}

// The search resumes in the original text behind each match, so inserted text is not searched
// again: "aaa" with "aa" replaced by "b" gives "ba". An empty `from` would match at `run` forever
// without advancing.
std::u16string replaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t found = text.find(from); found != std::u16string_view::npos; found = text.find(from, run)) {
    out.append(text.substr(run, found - run)).append(to);
    run = found + from.size();
  }
  out.append(text.substr(run));
  return out;
}

// n separators give n + 1 pieces: "a,,b" split at "," gives "a", "" and "b", and empty text gives
// one empty piece. An empty separator would never advance.
std::vector<std::u16string> split(std::u16string_view text, std::u16string_view separator) {
  std::vector<std::u16string> pieces;
  std::size_t run = 0;
  for (std::size_t found = text.find(separator); found != std::u16string_view::npos;
       found = text.find(separator, run)) {
    pieces.emplace_back(text.substr(run, found - run));
    run = found + separator.size();
  }
  pieces.emplace_back(text.substr(run));
  return pieces;
}

bool isCharacterBoundary(std::u16string_view text, std::size_t offset) {
  // Both ends of the text are boundaries, also when it is empty; an offset past the end is not.
  if (offset == 0 || offset >= text.size()) return offset <= text.size();
  const char16_t before = text[offset - 1], after = text[offset];
  // Two ASCII units always have a boundary between them, except inside CR LF.
  if (before < 0x80 && after < 0x80) return !(before == u'\r' && after == u'\n');
  CharacterScan scan(text);
  return scan->isBoundary(static_cast<int32_t>(offset));
}

std::vector<std::u16string_view> characters(std::u16string_view text) {
  std::vector<std::u16string_view> out;
  if (text.empty()) return out;
  CharacterScan scan(text);
  int32_t start = scan->first();
  // Each boundary ends one character and starts the next, so the views cover the text without
  // gaps.
  for (int32_t end = scan->next(); end != icu::BreakIterator::DONE; start = end, end = scan->next())
    out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  return out;
}

std::size_t characterCount(std::u16string_view text) {
  if (text.empty()) return 0;
  CharacterScan scan(text);
  std::size_t count = 0;
  scan->first();
  while (scan->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

bool hasWholePrefix(std::u16string_view text, std::u16string_view prefix) {
  // For a prefix longer than the text, substr yields the shorter whole text and the comparison
  // fails before the boundary is asked for.
  return text.substr(0, prefix.size()) == prefix && isCharacterBoundary(text, prefix.size());
}

bool hasSuffix(std::u16string_view text, std::u16string_view suffix) {
  // The size test must come first, since the unsigned subtraction would wrap for a longer suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix &&
         isCharacterBoundary(text, text.size() - suffix.size());
}

// The first loop steps over ASCII without the iterator. It stops at CR, which may form one
// character with LF, and before a non-ASCII unit, which may be a combining mark. For "ab" and k =
// 2 it drops "a", and the iterator handles the last unit.
std::u16string_view dropFirst(std::u16string_view text, std::size_t k) {
  if (k == 0) return text;
  std::size_t offset = 0;
  // ASCII units other than CR are whole characters when the unit after them is ASCII too.
  while (k > 0 && offset + 1 < text.size() && text[offset] < 0x80 && text[offset] != u'\r' && text[offset + 1] < 0x80)
    ++offset, --k;
  if (k == 0) return text.substr(offset);
  CharacterScan scan(text);
  // `offset` is a boundary here, so this call already drops one character; the loop therefore
  // decrements k before testing it.
  int32_t position = scan->following(static_cast<int32_t>(offset));
  while (--k > 0 && position != icu::BreakIterator::DONE) position = scan->next();
  if (position == icu::BreakIterator::DONE) return {};
  return text.substr(static_cast<std::size_t>(position));
}

std::u16string_view dropLast(std::u16string_view text, std::size_t k) {
  if (k == 0) return text;
  CharacterScan scan(text);
  // Starts at the end of the text and steps back one character per k: "abc" with k = 2 goes 3, 2,
  // 1 and leaves "a". Reaching 0 means nothing is left.
  int32_t position = scan->last();
  while (k-- > 0 && position > 0) position = scan->previous();
  if (position <= 0) return {};
  return text.substr(0, static_cast<std::size_t>(position));
}

bool consistsOnlyOf(std::u16string_view text, char16_t c) {
  if (text.empty()) return false;
  // Comparing units is enough: a combining mark attached to `c` is itself a differing unit.
  for (char16_t unit : text)
    if (unit != c) return false;
  return true;
}

std::u16string toLower(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    appendLowerCodePoint(out, c);
  }
  return out;
}

// Upper-cases the first code point, not the whole first cluster. The full mapping may lengthen it:
// "ßA" becomes "SSa".
std::u16string capitalized(std::u16string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  UChar32 first;
  U16_NEXT(text.data(), i, text.size(), first);
  icu::UnicodeString head(first);
  head.toUpper(icu::Locale::getRoot());
  std::u16string out(reinterpret_cast<const char16_t*>(head.getBuffer()), static_cast<std::size_t>(head.length()));
  out += toLower(text.substr(i));
  return out;
}

// The Alphabetic property is wider than the letter categories; it includes Roman numeral
// characters such as U+2160.
bool isLetter(std::u16string_view character) {
  return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(firstCodePoint(character)), UCHAR_ALPHABETIC);
}

// Any numeric type counts, so "½" and "²" are numbers as well as the decimal digits.
bool isNumber(std::u16string_view character) {
  return !character.empty() &&
         u_getIntPropertyValue(static_cast<UChar32>(firstCodePoint(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Titlecase characters such as U+01C5 do not have this property.
bool isUppercase(std::u16string_view character) {
  return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(firstCodePoint(character)), UCHAR_UPPERCASE);
}

int hexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace text

}  // namespace tolvu
