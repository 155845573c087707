// Linear scanners for the inline patterns that backtrack badly.
//
// Each pattern below is deterministic once its opening is fixed: its greedy runs can only end
// where the class stops, and its lazy content ends at the first position where the closing part
// fits. What costs the backtracking engine quadratic time is searching the rest of the line again
// from every opener that never closes. The scanners ask "where is the next closer at or after
// here" of cursors that remember their last answer, so each unit is read about once per cursor.
//
// Positions are UTF-16 units. "." and the classes step over code points: a surrogate pair is one
// character, an unpaired surrogate a character of its own. No delimiter, white space or line
// terminator is a surrogate, so tests of those may look at single units.
#include "markdown/matchers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "text/pattern_classes.h"
#include "text/units.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvu {

namespace MarkdownRenderer {
namespace {

using text::Match;
using text::Range;

constexpr Range kAbsent{-1, 0};

Range span(std::size_t from, std::size_t to) {
  return Range{static_cast<std::int32_t>(from), static_cast<std::int32_t>(to - from)};
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

char32_t pairValue(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// Units of the code point that starts at `at` (at < size).
std::size_t codePointLength(std::u16string_view text, std::size_t at) {
  return isHighSurrogate(text[at]) && at + 1 < text.size() && isLowSurrogate(text[at + 1]) ? 2 : 1;
}

char32_t codePointAt(std::u16string_view text, std::size_t at) {
  return codePointLength(text, at) == 2 ? pairValue(text[at], text[at + 1]) : text[at];
}

// The code point that ends at `at` (at > 0), as a look-behind reads it.
char32_t codePointBefore(std::u16string_view text, std::size_t at) {
  if (isLowSurrogate(text[at - 1]) && at >= 2 && isHighSurrogate(text[at - 2]))
    return pairValue(text[at - 2], text[at - 1]);
  return text[at - 1];
}

bool isSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  return text::isPatternSpace(c);
}

bool isWord(char32_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
  return text::isPatternWord(c);
}

bool startsWithAt(std::u16string_view text, std::size_t at, std::u16string_view literal) {
  return at <= text.size() && text.substr(at).starts_with(literal);
}

// The first position at or after a given one where `holds` is true, or the text's size. It keeps
// its last answer (nothing holds in [from_, found_)), so questions that move forward, or back by a
// step, cost only the units not read before.
template <class Predicate>
class NextWhere {
 public:
  NextWhere(std::u16string_view text, Predicate holds)
      : size_(text.size()), holds_(std::move(holds)), from_(size_), found_(size_) {}

  std::size_t operator()(std::size_t at) {
    if (at >= size_) return size_;
    if (at > found_) {
      from_ = at;
      found_ = scan(at, size_);
    } else if (at < from_) {
      const std::size_t hit = scan(at, from_);
      if (hit < from_) found_ = hit;
      from_ = at;
    }
    return found_;
  }

 private:
  // A predicate may offer `candidate(at, end)`: the first position in [at, end) where it may hold,
  // or `end`, found many units at a time and never reading far past `end`.
  std::size_t scan(std::size_t at, std::size_t end) const {
    if constexpr (requires { holds_.candidate(at, end); }) {
      for (at = holds_.candidate(at, end); at < end && !holds_(at); at = holds_.candidate(at + 1, end)) {
      }
      return std::min(at, end);
    } else {
      while (at < end && !holds_(at)) ++at;
      return at;
    }
  }

  std::size_t size_;
  Predicate holds_;
  std::size_t from_;
  std::size_t found_;
};

// Predicates on the unit at a position, for the cursors.
// The first position in [at, end) that holds `unit` (ASCII), or `end`.
std::size_t nextUnit(std::u16string_view text, std::size_t at, std::size_t end, char16_t unit) {
  return text::findUnit(text.substr(0, end), at, unit);
}

struct IsUnit {
  std::u16string_view text;
  char16_t unit;
  bool operator()(std::size_t i) const { return text[i] == unit; }
  std::size_t candidate(std::size_t at, std::size_t end) const { return nextUnit(text, at, end, unit); }
};

struct IsNonSpace {
  std::u16string_view text;
  bool operator()(std::size_t i) const { return !isSpace(text[i]); }
};

struct IsLineTerminator {
  std::u16string_view text;
  bool operator()(std::size_t i) const { return text::isLineTerminator(text[i]); }
  std::size_t candidate(std::size_t at, std::size_t end) const { return text::nextMaybeBreak(text, at, end); }
};

// "(`+)(.+?)\1". From a start inside a run of R backticks, the greedy run tries the lengths
// k = R down to 1 and takes the first that closes: with 2k + 1 <= R the closing run lies inside the
// opening run itself (one backtick of content); otherwise it is the first later run of at least k
// backticks before the next line terminator. So k is the larger of min(R, longest later run) and
// (R - 1) / 2.
// The first position at or after `i` that holds a backtick or may hold a line terminator (a unit
// from LF to CR, or any from U+0085 up), or the text's size. Code lines are mostly ASCII text
// without either, so eight units are tested at a time.
std::size_t nextBacktickOrBreak(std::u16string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i backtick = _mm_set1_epi16(u'`');
  for (; i + 8 <= text.size(); i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(units, backtick), text::maybeBreakLanes(units));
    if (const int mask = _mm_movemask_epi8(hits)) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
  }
#endif
  for (; i < text.size(); ++i)
    if (text[i] == u'`' || (text[i] >= 0x0A && text[i] <= 0x0D) || text[i] >= 0x85) return i;
  return text.size();
}

void codeSpans(std::u16string_view text, MatchSink matches) {
  // Positions fit in 32 bits, as in the matches' ranges; a line of many short runs costs 16 bytes each.
  struct Run {
    std::uint32_t start, length, segment;  // segment: line terminators before the run
    std::uint32_t longestAfter;  // the longest later run that no line terminator separates from it
    std::size_t end() const { return std::size_t{start} + length; }
  };
  // The thread's list, reused: most lines that reach this pass hold a code span or two.
  thread_local std::vector<Run> runs;
  runs.clear();
  std::size_t segment = 0;
  for (std::size_t i = nextBacktickOrBreak(text, 0); i < text.size(); i = nextBacktickOrBreak(text, i)) {
    if (text[i] == u'`') {
      const std::size_t start = i;
      while (i < text.size() && text[i] == u'`') ++i;
      runs.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start),
                      static_cast<std::uint32_t>(segment), 0});
    } else {
      if (text::isLineTerminator(text[i])) ++segment;
      ++i;
    }
  }
  for (std::size_t r = runs.size(); r-- > 0;)
    if (r + 1 < runs.size() && runs[r + 1].segment == runs[r].segment)
      runs[r].longestAfter = std::max(runs[r + 1].length, runs[r + 1].longestAfter);

  std::size_t searchFrom = 0;
  for (std::size_t r = 0; r < runs.size();) {
    const std::size_t s = std::max<std::size_t>(searchFrom, runs[r].start);
    if (s >= runs[r].end()) {
      ++r;
      continue;
    }
    const std::size_t length = runs[r].end() - s;
    const std::size_t laterLength = std::min<std::size_t>(length, runs[r].longestAfter);
    const std::size_t insideLength = (length - 1) / 2;
    if (laterLength > insideLength) {
      std::size_t closing = r + 1;
      while (runs[closing].length < laterLength) ++closing;
      const std::size_t e = runs[closing].start;
      matches.push_back({{span(s, e + laterLength), span(s, s + laterLength),
                                             span(s + laterLength, e)}});
      searchFrom = e + laterLength;
      r = closing;
    } else if (insideLength > 0) {
      const std::size_t e = s + insideLength + 1;
      matches.push_back({{span(s, e + insideLength), span(s, s + insideLength),
                                             span(s + insideLength, e)}});
      searchFrom = e + insideLength;
    } else {
      ++r;  // a shorter start in the same run fails as well
    }
  }
}

// "<(https?://[^>\s]+)>". The address run is greedy and holds no ">", so it matches exactly
// when the run stops at a ">".
void autolinks(std::u16string_view text, MatchSink matches) {
  auto stop = NextWhere(text, [text](std::size_t i) { return text[i] == u'>' || isSpace(text[i]); });
  for (std::size_t s = text::findUnit(text, 0, u'<'); s < text.size(); s = text::findUnit(text, s + 1, u'<')) {
    std::size_t p = s + 1;
    if (!startsWithAt(text, p, u"http")) continue;
    p += 4;
    if (p < text.size() && text[p] == u's') ++p;
    if (!startsWithAt(text, p, u"://")) continue;
    p += 3;
    const std::size_t b = stop(p);
    if (b == p || b == text.size() || text[b] != u'>') continue;
    matches.push_back({{span(s, b + 1), span(s + 1, b)}});
    s = b;
  }
}

// The part of the image and link patterns after "](":
// "\s*<?([^)\s>]+)>?(?:\s+"([^"]*)")?\s*\)". Every run in it is greedy and any shorter run
// leaves a character that the next part cannot take, so only the full runs need trying. The one
// real choice is "<?": taking the "<" and giving it back lead to the same address end, so giving
// it back only helps when the address after it would be empty.
class Destinations {
 public:
  struct Found {
    std::size_t end;  // after the ")"
    Range address;
    Range title;
  };

  explicit Destinations(std::u16string_view text) : text_(text) {}

  std::optional<Found> at(std::size_t p) {
    const std::size_t n = text_.size();
    const std::size_t q = spaceBeforeAddress_(p);
    const bool angle = q < n && text_[q] == u'<';
    const std::size_t b = addressEnd_(angle ? q + 1 : q);
    std::size_t a = angle ? q + 1 : q;
    if (b == a) {
      if (!angle) return std::nullopt;
      a = q;  // the "<" alone is the address
    }
    const std::size_t c = b < n && text_[b] == u'>' ? b + 1 : b;
    const std::size_t d = spaceAfterAddress_(c);
    if (d > c && d < n && text_[d] == u'"') {
      const std::size_t f = quote_(d + 1);
      if (f < n) {
        const std::size_t g = spaceAfterTitle_(f + 1);
        if (g < n && text_[g] == u')') return Found{g + 1, span(a, b), span(d + 1, f)};
      }
    }
    if (d < n && text_[d] == u')') return Found{d + 1, span(a, b), kAbsent};
    return std::nullopt;
  }

 private:
  // Where the address stops: the first ")", ">" or white space.
  struct IsAddressStop {
    std::u16string_view text;
    bool operator()(std::size_t i) const { return text[i] == u')' || text[i] == u'>' || isSpace(text[i]); }
    // ")", ">", or a unit that may be white space: one up to U+0020, or any from U+0080 up.
    std::size_t candidate(std::size_t at, std::size_t end) const {
#if defined(__SSE2__)
      const __m128i close = _mm_set1_epi16(u')'), angle = _mm_set1_epi16(u'>'), space = _mm_set1_epi16(0x20),
                    last = _mm_set1_epi16(0x7F), zero = _mm_setzero_si128();
      for (; at + 8 <= end; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(units, space), zero);
        const __m128i high = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(units, last), zero), _mm_set1_epi16(-1));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, close), _mm_cmpeq_epi16(units, angle)),
                                          _mm_or_si128(low, high));
        if (const int mask = _mm_movemask_epi8(hits))
          return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
      }
#endif
      for (; at < end; ++at)
        if (text[at] == u')' || text[at] == u'>' || text[at] <= 0x20 || text[at] >= 0x80) return at;
      return end;
    }
  };

  std::u16string_view text_;
  // One cursor per place that asks, so that each sees its questions in ascending order.
  NextWhere<IsNonSpace> spaceBeforeAddress_{text_, IsNonSpace{text_}};
  NextWhere<IsNonSpace> spaceAfterAddress_{text_, IsNonSpace{text_}};
  NextWhere<IsNonSpace> spaceAfterTitle_{text_, IsNonSpace{text_}};
  NextWhere<IsAddressStop> addressEnd_{text_, IsAddressStop{text_}};
  NextWhere<IsUnit> quote_{text_, IsUnit{text_, u'"'}};
};

// Images "!\[([^\]]*)\]\(…" and links "\[([^\]]+)\]\(…": the description runs to the first "]",
// which must be followed by "(".
void imagesOrLinks(std::u16string_view text, MatchSink matches, bool image) {
  NextWhere closingBracket(text, IsUnit{text, u']'});
  Destinations destinations(text);
  const std::size_t n = text.size();
  const char16_t opening = image ? u'!' : u'[';
  for (std::size_t s = text::findUnit(text, 0, opening); s < n; s = text::findUnit(text, s + 1, opening)) {
    std::size_t descriptionStart = s + 1;
    if (image) {
      if (s + 1 >= n || text[s + 1] != u'[') continue;
      descriptionStart = s + 2;
    }
    const std::size_t r = closingBracket(descriptionStart);
    if (r + 1 >= n || text[r + 1] != u'(' || (!image && r == descriptionStart)) continue;
    const auto found = destinations.at(r + 2);
    if (!found) continue;
    matches.push_back({{span(s, found->end), span(descriptionStart, r), found->address,
                                           found->title}});
    s = found->end - 1;
  }
}

void images(std::u16string_view text, MatchSink matches) { imagesOrLinks(text, matches, true); }
void links(std::u16string_view text, MatchSink matches) { imagesOrLinks(text, matches, false); }

// Doubled delimiters, "(\*\*|__)(?=\S)(.+?)(?<=\S)\1" and "~~(?=\S)(.+?)(?<=\S)~~": the lazy
// content ends at the first closing pair after its first character whose unit before is not white
// space, unless a line terminator comes first.
struct IsClosingPair {
  std::u16string_view text;
  char16_t delimiter;
  bool operator()(std::size_t i) const {
    return text[i] == delimiter && i + 1 < text.size() && text[i + 1] == delimiter && i > 0 && !isSpace(text[i - 1]);
  }
  std::size_t candidate(std::size_t at, std::size_t end) const { return nextUnit(text, at, end, delimiter); }
};

// `first` and `second` may be the same delimiter.
void doubled(std::u16string_view text, MatchSink matches, char16_t first, char16_t second,
             bool captured) {
  const std::size_t n = text.size();
  std::array<NextWhere<IsClosingPair>, 2> closers{NextWhere(text, IsClosingPair{text, first}),
                                                   NextWhere(text, IsClosingPair{text, second})};
  NextWhere terminator(text, IsLineTerminator{text});
  for (std::size_t s = text::findEither(text, 0, first, second); s + 1 < n; s = text::findEither(text, s + 1, first, second)) {
    if (text[s + 1] != text[s]) continue;
    const std::size_t which = text[s] == first ? 0 : 1;
    const std::size_t body = s + 2;
    if (body >= n || isSpace(text[body])) continue;
    const std::size_t e = closers[which](body + codePointLength(text, body));
    if (e >= terminator(body)) continue;
    if (captured)
      matches.push_back({{span(s, e + 2), span(s, body), span(body, e)}});
    else
      matches.push_back({{span(s, e + 2), span(body, e)}});
    s = e + 1;
  }
}

void strong(std::u16string_view text, MatchSink matches) { doubled(text, matches, u'*', u'_', true); }

void strikethrough(std::u16string_view text, MatchSink matches) {
  doubled(text, matches, u'~', u'~', false);
}

// Single delimiters, "(?<![\*\w])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\*\w])" and the same with "_"
// (itself a word character): the content ends at the first closer after its first character,
// unless a line terminator comes first; whether a position closes depends on its neighbours only.
struct IsClosingSingle {
  std::u16string_view text;
  char16_t delimiter;
  bool operator()(std::size_t i) const {
    if (text[i] != delimiter || i == 0 || isSpace(text[i - 1]) || text[i - 1] == delimiter) return false;
    if (i + 1 == text.size()) return true;
    const char32_t after = codePointAt(text, i + 1);
    return after != delimiter && !isWord(after);
  }
  std::size_t candidate(std::size_t at, std::size_t end) const { return nextUnit(text, at, end, delimiter); }
};

void emphasis(std::u16string_view text, MatchSink matches, char16_t delimiter) {
  const std::size_t n = text.size();
  NextWhere closer(text, IsClosingSingle{text, delimiter});
  NextWhere terminator(text, IsLineTerminator{text});
  for (std::size_t s = text::findUnit(text, 0, delimiter); s < n; s = text::findUnit(text, s + 1, delimiter)) {
    if (s > 0) {
      const char32_t before = codePointBefore(text, s);
      if (before == delimiter || isWord(before)) continue;
    }
    const std::size_t body = s + 1;
    if (body >= n || isSpace(text[body]) || text[body] == delimiter) continue;
    const std::size_t e = closer(body + codePointLength(text, body));
    if (e >= terminator(body)) continue;
    matches.push_back({{span(s, e + 1), span(body, e)}});
    s = e;
  }
}

void emphasisAsterisk(std::u16string_view text, MatchSink matches) { emphasis(text, matches, u'*'); }
void emphasisUnderscore(std::u16string_view text, MatchSink matches) { emphasis(text, matches, u'_'); }

// "\\([\\`*_{}\[\]()#+\-.!|~<>$])": a backslash and one of the escapable characters.
void backslashEscapes(std::u16string_view text, MatchSink matches) {
  const auto escapable = [](char16_t c) {
    switch (c) {
      case u'\\': case u'`': case u'*': case u'_': case u'{': case u'}': case u'[': case u']': case u'(': case u')':
      case u'#': case u'+': case u'-': case u'.': case u'!': case u'|': case u'~': case u'<': case u'>': case u'$':
        return true;
      default:
        return false;
    }
  };
  for (std::size_t s = text::findUnit(text, 0, u'\\'); s < text.size(); s = text::findUnit(text, s + 1, u'\\')) {
    if (s + 1 >= text.size() || !escapable(text[s + 1])) continue;
    matches.push_back({{span(s, s + 2), span(s + 1, s + 2)}});
    ++s;
  }
}

// "\$\$(.+?)\$\$": the lazy content ends at the first "$$" after its first character, unless a
// line terminator comes first.
void displayMaths(std::u16string_view text, MatchSink matches) {
  const std::size_t n = text.size();
  NextWhere closer(text, [text](std::size_t i) { return text[i] == u'$' && i + 1 < text.size() && text[i + 1] == u'$'; });
  NextWhere terminator(text, IsLineTerminator{text});
  for (std::size_t s = text::findUnit(text, 0, u'$'); s < n; s = text::findUnit(text, s + 1, u'$')) {
    if (s + 1 >= n || text[s + 1] != u'$') continue;
    const std::size_t body = s + 2;
    if (body >= n || text::isLineTerminator(text[body])) continue;
    const std::size_t e = closer(body + codePointLength(text, body));
    if (e >= terminator(body)) continue;
    matches.push_back({{span(s, e + 2), span(body, e)}});
    s = e + 1;
  }
}

// "(?<![\\$\w])\$(?=\S)([^$\n]+?)(?<=\S)\$(?![\w$])": the content holds no "$", so the only
// closing candidate is the first "$" after the opening one, and only if no LF comes first.
void inlineMaths(std::u16string_view text, MatchSink matches) {
  const std::size_t n = text.size();
  NextWhere contentEnd(text, [text](std::size_t i) { return text[i] == u'$' || text[i] == u'\n'; });
  for (std::size_t s = text::findUnit(text, 0, u'$'); s < n; s = text::findUnit(text, s + 1, u'$')) {
    if (s > 0) {
      const char32_t before = codePointBefore(text, s);
      if (before == u'\\' || before == u'$' || isWord(before)) continue;
    }
    const std::size_t body = s + 1;
    if (body >= n || isSpace(text[body])) continue;
    const std::size_t e = contentEnd(body);
    if (e == body || e >= n || text[e] != u'$' || isSpace(text[e - 1])) continue;
    if (e + 1 < n) {
      const char32_t after = codePointAt(text, e + 1);
      if (after == u'$' || isWord(after)) continue;
    }
    matches.push_back({{span(s, e + 1), span(body, e)}});
    s = e;
  }
}

// "(?<![\w"=/])(https?://[^\s<]+[^\s<.,:;"')\]])": the address runs to the first white space or
// "<", then gives back the characters that may not end it. Where it ends depends only on where the
// run stops, so that answer is kept for every start that shares the run.
void bareAddresses(std::u16string_view text, MatchSink matches) {
  const auto mayEnd = [](char32_t c) {
    return c > 0xFFFF || std::u16string_view(u".,:;\"')]").find(static_cast<char16_t>(c)) == std::u16string_view::npos;
  };
  const auto lastLength = [text](std::size_t end) { return codePointBefore(text, end) > 0xFFFF ? 2u : 1u; };
  NextWhere stop(text, [text](std::size_t i) { return text[i] == u'<' || isSpace(text[i]); });
  std::size_t keptStop = std::u16string_view::npos, keptEnd = 0;  // the run's stop and its last ending
  for (std::size_t s = text::findUnit(text, 0, u'h'); s < text.size(); s = text::findUnit(text, s + 1, u'h')) {
    if (!startsWithAt(text, s, u"http")) continue;
    if (s > 0) {
      const char32_t before = codePointBefore(text, s);
      if (before == u'"' || before == u'=' || before == u'/' || isWord(before)) continue;
    }
    std::size_t p = s + 4;
    if (p < text.size() && text[p] == u's') ++p;
    if (!startsWithAt(text, p, u"://")) continue;
    p += 3;
    const std::size_t b = stop(p);
    if (b != keptStop) {
      keptStop = b;
      keptEnd = b;
      while (keptEnd > p && !mayEnd(codePointBefore(text, keptEnd))) keptEnd -= lastLength(keptEnd);
    }
    // The last character must leave at least one before it in the run.
    if (keptEnd <= p || keptEnd - lastLength(keptEnd) <= p) continue;
    matches.push_back({{span(s, keptEnd), span(s, keptEnd)}});
    s = keptEnd - 1;
  }
}

bool isPatternDigit(std::u16string_view text, std::size_t at) {
  const char16_t c = text[at];
  if (c < 0x80) return c >= u'0' && c <= u'9';
  return text::isPatternDigit(codePointAt(text, at));
}

// "\x1A(\d+)\x1A": a marker, decimal digits and a marker.
void placeholders(std::u16string_view text, MatchSink matches) {
  constexpr char16_t kMarker = u'\u001A';
  for (std::size_t s = text::findUnit(text, 0, kMarker); s < text.size(); s = text::findUnit(text, s + 1, kMarker)) {
    std::size_t p = s + 1;
    while (p < text.size() && isPatternDigit(text, p)) p += codePointLength(text, p);
    if (p == s + 1 || p >= text.size() || text[p] != kMarker) continue;
    matches.push_back({{span(s, p + 1), span(s + 1, p)}});
    s = p;
  }
}

}  // namespace

const InlinePattern kCodeSpan{uR"re((`+)(.+?)\1)re", 2, codeSpans};
const InlinePattern kBackslashEscape{uR"re(\\([\\`*_{}\[\]()#+\-.!|~<>$]))re", 1, backslashEscapes};
const InlinePattern kDisplayMath{uR"re(\$\$(.+?)\$\$)re", 1, displayMaths};
const InlinePattern kInlineMath{uR"re((?<![\\$\w])\$(?=\S)([^$\n]+?)(?<=\S)\$(?![\w$]))re", 1, inlineMaths};
const InlinePattern kAutolink{uR"re(<(https?://[^>\s]+)>)re", 1, autolinks};
const InlinePattern kImage{uR"re(!\[([^\]]*)\]\(\s*<?([^)\s>]+)>?(?:\s+"([^"]*)")?\s*\))re", 3, images};
const InlinePattern kLink{uR"re(\[([^\]]+)\]\(\s*<?([^)\s>]+)>?(?:\s+"([^"]*)")?\s*\))re", 3, links};
const InlinePattern kBareAddress{uR"re((?<![\w"=/])(https?://[^\s<]+[^\s<.,:;"')\]]))re", 1, bareAddresses};
const InlinePattern kStrong{uR"re((\*\*|__)(?=\S)(.+?)(?<=\S)\1)re", 2, strong};
const InlinePattern kEmphasisAsterisk{uR"re((?<![\*\w])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\*\w]))re", 1,
                                      emphasisAsterisk};
const InlinePattern kEmphasisUnderscore{uR"re((?<![\w_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\w_]))re", 1,
                                        emphasisUnderscore};
const InlinePattern kStrikethrough{uR"re(~~(?=\S)(.+?)(?<=\S)~~)re", 1, strikethrough};
const InlinePattern kPlaceholder{u"\u001A(\\d+)\u001A", 1, placeholders};

std::span<const InlinePattern* const> inlinePatterns() {
  static constexpr const InlinePattern* kAll[] = {&kCodeSpan, &kBackslashEscape, &kDisplayMath, &kInlineMath,
                                                  &kAutolink, &kImage, &kLink, &kBareAddress, &kStrong,
                                                  &kEmphasisAsterisk, &kEmphasisUnderscore, &kStrikethrough,
                                                  &kPlaceholder};
  return kAll;
}

std::vector<text::Match> scannedMatches(const InlinePattern& pattern, std::u16string_view text) {
  std::vector<InlineMatch> found;
  const auto add = [&found](const InlineMatch& match) { found.push_back(match); };
  pattern.scan(text, MatchSink(add));
  std::vector<text::Match> out;
  for (const InlineMatch& match : found)
    out.emplace_back(text, std::vector<text::Range>(match.groups.begin(), match.groups.begin() + pattern.groups + 1));
  return out;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
