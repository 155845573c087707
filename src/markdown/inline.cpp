// The inline renderer: one line of text to HTML through a fixed sequence of pattern passes.
//
// Constructs found by the early passes are hidden behind placeholders (U+001A, the fragment's
// number, U+001A), so the escaping and the emphasis passes that follow cannot touch them; two
// restoring passes put the fragments back at the end, writing the line's HTML as they go.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/css_color.h"
#include "markdown/addresses.h"
#include "markdown/matchers.h"
#include "markdown/renderer.h"
#include "maths/scope.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/units.h"
#include "text/utf.h"

namespace tolvu {

namespace MarkdownRenderer {

using namespace std::string_view_literals;
namespace {

constexpr char16_t kMarker = u'\u001A';

// Which passes can match at all. A pass is skipped only when its pattern cannot match without a
// character (or pair) the line lacks. The flags are taken from the input once: every replacement
// before the escaping puts a placeholder (U+001A and digits) where text was, so no pair of these
// characters can become adjacent later, and the escaping adds only "&", ";" and letters.
struct Triggers {
  bool backtick = false, backslash = false, dollar = false, doubleDollar = false;
  bool lessThan = false, schemeSeparator = false, imageOpening = false, bracket = false, linkMiddle = false;
  bool asterisk = false, doubleAsterisk = false, underscore = false, doubleUnderscore = false;
  bool doubleTilde = false;
  bool any = false;     // any of the above
  bool marker = false;  // the text holds U+001A
};

void noteTrigger(Triggers& found, std::u16string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const char16_t next = i + 1 < n ? text[i + 1] : u'\0';
  switch (text[i]) {
    case u'`': found.backtick = true; break;
    case u'\\': found.backslash = true; break;
    case u'$':
      found.dollar = true;
      found.doubleDollar = found.doubleDollar || next == u'$';
      break;
    case u'<': found.lessThan = true; break;
    case u':':
      found.schemeSeparator = found.schemeSeparator || (next == u'/' && i + 2 < n && text[i + 2] == u'/');
      break;
    case u'!': found.imageOpening = found.imageOpening || next == u'['; break;
    case u'[': found.bracket = true; break;
    case u']': found.linkMiddle = found.linkMiddle || next == u'('; break;
    case u'*':
      found.asterisk = true;
      found.doubleAsterisk = found.doubleAsterisk || next == u'*';
      break;
    case u'_':
      found.underscore = true;
      found.doubleUnderscore = found.doubleUnderscore || next == u'_';
      break;
    case u'~': found.doubleTilde = found.doubleTilde || next == u'~'; break;
    case kMarker: found.marker = true; break;
    default: break;
  }
}

Triggers triggersOf(std::u16string_view text) {
  Triggers found;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen units at a time: only the units that are one of the characters above are looked at,
  // with "^" (between "]" and "_") and ";" (between ":" and "<"), which note nothing: the six from
  // "[" to "`" and the three from ":" to "<" are each tested as one range.
  const __m128i bracket = _mm_set1_epi8('['), bracketWidth = _mm_set1_epi8('`' - '[');
  const __m128i colon = _mm_set1_epi8(':'), colonWidth = _mm_set1_epi8('<' - ':');
  __m128i wanted[5];
  std::size_t w = 0;
  for (const char16_t c : {kMarker, u'$', u'!', u'*', u'~'}) wanted[w++] = _mm_set1_epi8(static_cast<char>(c));
  const auto within = [](__m128i units, __m128i low, __m128i width) {
    const __m128i offset = _mm_sub_epi8(units, low);
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, width), offset);
  };
  const auto isTrigger = [&](__m128i units) {
    const __m128i ranges = _mm_or_si128(within(units, bracket, bracketWidth), within(units, colon, colonWidth));
    const __m128i some = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(units, wanted[0]), _mm_cmpeq_epi8(units, wanted[1])),
                                      _mm_or_si128(_mm_cmpeq_epi8(units, wanted[2]), _mm_cmpeq_epi8(units, wanted[3])));
    return _mm_or_si128(_mm_or_si128(ranges, some), _mm_cmpeq_epi8(units, wanted[4]));
  };
  for (; i < text.size(); i += 16)
    for (unsigned mask = text::unitMask(text, i, isTrigger); mask != 0; mask &= mask - 1)
      noteTrigger(found, text, i + static_cast<std::size_t>(__builtin_ctz(mask)));
#else
  for (; i < text.size(); ++i) noteTrigger(found, text, i);
#endif
  found.any = found.backtick || found.backslash || found.dollar || found.lessThan || found.schemeSeparator ||
              found.imageOpening || found.bracket || found.linkMiddle || found.asterisk || found.underscore ||
              found.doubleTilde;
  return found;
}

Triggers everyPass() {
  Triggers all;
  for (bool* flag : {&all.backtick, &all.backslash, &all.dollar, &all.doubleDollar, &all.lessThan,
                     &all.schemeSeparator, &all.imageOpening, &all.bracket, &all.linkMiddle, &all.asterisk,
                     &all.doubleAsterisk, &all.underscore, &all.doubleUnderscore, &all.doubleTilde})
    *flag = true;
  return all;
}

// The number and length of the placeholder at `text[at]`, which holds U+001A; nullopt when the
// characters there are not U+001A, ASCII digits and U+001A.
struct PlaceholderAt {
  std::size_t number = 0;
  std::size_t length = 0;
};

std::optional<PlaceholderAt> placeholderAt(std::u16string_view text, std::size_t at) {
  constexpr std::size_t kMaxDigits = 18;  // more than any fragment list holds, and no overflow
  std::size_t i = at + 1;
  std::size_t number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - at <= kMaxDigits) {
    number = number * 10 + static_cast<std::size_t>(text[i] - u'0');
    ++i;
  }
  if (i == at + 1 || i >= text.size() || text[i] != kMarker) return std::nullopt;
  return PlaceholderAt{number, i + 1 - at};
}

// The entity of the shared escaping at `text[at]` ("&" there) and the character it stands for.
std::optional<std::pair<std::size_t, char16_t>> entityAt(std::u16string_view text, std::size_t at) {
  static constexpr std::array<std::pair<std::u16string_view, char16_t>, 4> kEntities{
      {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}}};
  const std::u16string_view rest = text.substr(at);
  for (const auto& [entity, character] : kEntities)
    if (rest.starts_with(entity)) return std::pair{entity.size(), character};
  return std::nullopt;
}

// An address is kept out of the page when a browser would read it as one of these schemes. The
// comparison works as address parsing does: leading controls and spaces skipped, ASCII tab, line
// feed and carriage return ignored anywhere, letters compared without case.
bool isScriptAddress(std::u16string_view address, bool image) {
  std::size_t i = 0;
  while (i < address.size() && (address[i] <= u' ' || (address[i] >= u'\u007F' && address[i] <= u'\u009F'))) ++i;
  // Most addresses start with a letter of none of the schemes ("http", "#", "./"): no more to read.
  if (i < address.size()) {
    const char16_t first = address[i] | 0x20;  // ASCII lower case; any other unit stays no letter below
    if (first != u'j' && first != u'v' && first != u'd') return false;
  }
  // Enough for "data:", the longest media type that images may keep, and the character after it.
  constexpr std::size_t kEnough = std::u16string_view(u"data:image/jpeg,").size();
  std::array<char16_t, kEnough> head;
  std::size_t length = 0;
  for (; i < address.size() && length < kEnough; ++i) {
    const char16_t c = address[i];
    if (c == u'\t' || c == u'\n' || c == u'\r') continue;
    head[length++] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
  }
  const std::u16string_view scheme(head.data(), length);
  if (scheme.starts_with(u"javascript:") || scheme.starts_with(u"vbscript:")) return true;
  if (!scheme.starts_with(u"data:")) return false;
  if (!image) return true;
  // An image element cannot run these, so images keep them; any other data address is refused.
  for (const std::u16string_view type : {u"image/png", u"image/gif", u"image/jpeg", u"image/webp"}) {
    const std::u16string_view rest = scheme.substr(5);
    if (rest.starts_with(type) &&
        (rest.size() == type.size() || rest[type.size()] == u';' || rest[type.size()] == u','))
      return false;
  }
  return true;
}

// What a fragment holds. Most constructs keep their HTML; those whose HTML is much longer than
// their source (code spans, maths, addresses) keep the source of their match and are written out
// when the line is restored, so a line of thousands of them never holds all their HTML at once.
// Maths and autolinks keep their whole match only when it is annotated (its source goes into
// data-md); otherwise only the text they show.
enum class Fragment : std::uint8_t {
  html,         // the fragment's HTML
  escape,       // the HTML of a backslash escape's character
  codeSpan,     // the span's content, trimmed
  displayMath,  // "$$" content "$$", or the content
  inlineMath,   // "$" content "$", or the content
  autolink,     // "<" address ">", or the address
  bareAddress,  // the address
};

// The emphasis passes put short stand-ins where their tags go: "<" and a letter and ">". After
// the escaping the text holds no "<" of its own, so a "<" there always starts one, and the passes
// after it read a stand-in as they would read its tag: it starts with "<", ends with ">" and holds
// word characters, none of them a delimiter, white space or line terminator. The restoring pass
// writes the tags themselves.
constexpr std::array<std::u16string_view, 6> kTags{u"<strong>", u"</strong>", u"<em>", u"</em>", u"<del>", u"</del>"};
constexpr std::array<std::u16string_view, 6> kTagStandIns{u"<a>", u"<b>", u"<c>", u"<d>", u"<e>", u"<f>"};
enum Tag : std::size_t { kStrongOpen, kStrongClose, kEmOpen, kEmClose, kDelOpen, kDelClose };

// The buffers of one call of the renderer. Each thread keeps one set and lends it to each call in
// turn, so a line that needs the passes costs no allocation once the buffers have grown to its size.
struct InlineBuffers {
  std::u16string arena;                   // every fragment's HTML or source, end to end
  std::vector<std::size_t> fragmentEnds;  // where each fragment ends in the arena
  std::vector<Fragment> fragmentKinds;
  std::array<std::u16string, 2> texts;  // each pass reads one and writes the other
  std::u16string plain;                 // plainText's result
  std::u16string restored;              // a fragment's HTML while its own placeholders are restored
  bool lent = false;
};

// Lends the thread's buffers, emptied, for one call; a call made while they are lent (none is
// today: no transform renders inline text) gets buffers of its own. Buffers grown past a long
// line's size are given back, so one hostile line does not keep its memory for the thread's life.
class BorrowedBuffers {
 public:
  BorrowedBuffers() : buffers_(shared().lent ? own_.emplace() : shared()) {
    buffers_.lent = true;
    buffers_.arena.clear();
    buffers_.fragmentEnds.clear();
    buffers_.fragmentKinds.clear();
  }
  ~BorrowedBuffers() {
    constexpr std::size_t kKeep = std::size_t{1} << 16;  // units
    buffers_.lent = false;
    if (buffers_.arena.capacity() > kKeep || buffers_.texts[0].capacity() > kKeep ||
        buffers_.texts[1].capacity() > kKeep || buffers_.plain.capacity() > kKeep ||
        buffers_.restored.capacity() > kKeep || buffers_.fragmentEnds.capacity() > kKeep / 8)
      buffers_ = InlineBuffers();
  }
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
  InlineBuffers& operator*() { return buffers_; }

 private:
  static InlineBuffers& shared() {
    thread_local InlineBuffers buffers;
    return buffers;
  }
  std::optional<InlineBuffers> own_;  // only while the thread's are lent
  InlineBuffers& buffers_;
};

// The number a placeholder's digits name: the renderer's own hold a few ASCII digits, anything
// else is read as the rule says, and a number that cannot be read counts as 0.
std::int64_t placeholderNumber(std::u16string_view digits) {
  std::int64_t number = 0;
  if (digits.size() <= 9 && std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    for (const char16_t c : digits) number = number * 10 + (c - u'0');
  else
    number = text::parseInteger(digits).value_or(0);
  return number;
}

// One call of the renderer. Each pass writes the next text into one buffer and swaps it with the
// current one, the replacement of each match written as the scanner finds it; every fragment is
// written once, into one arena. The buffers are the thread's, reused from line to line.
class InlineRenderer {
 public:
  explicit InlineRenderer(bool annotate)
      : annotate_(annotate),
        arena_((*borrowed_).arena),
        fragmentEnds_((*borrowed_).fragmentEnds),
        fragmentKinds_((*borrowed_).fragmentKinds),
        buffers_((*borrowed_).texts),
        plain_((*borrowed_).plain),
        restored_((*borrowed_).restored) {}

  // Appends the HTML of `line`, whose U+001A characters are already replaced, to `html`.
  void render(std::u16string_view line, const Triggers& triggers, std::u16string& html);

 private:
  // A match and the text it was found in, as a transform sees it.
  struct Groups {
    std::u16string_view text;
    const InlineMatch& match;
    std::u16string_view operator[](std::size_t g) const { return match.group(text, g); }
  };

  // A pass's replacement of one match, appended to the pass's output. Every pass runs the same
  // loop with its own transform, so that the passes of a line share one copy of it in the
  // instruction cache.
  using Transform = void (InlineRenderer::*)(std::u16string& out, const Groups& groups);
  // Runs one pattern's pass over the current text: text between matches is kept, and
  // `transform(out, groups)` appends each match's replacement. A line that no pass changes before
  // the escaping is never copied.
  void pass(bool canMatch, const InlinePattern& pattern, Transform transform) {
    if (!canMatch) return;
    std::u16string* next = nullptr;
    std::size_t run = 0;
    const auto replace = [&](const InlineMatch& match) {
      if (next == nullptr) {
        next = &nextBuffer();
        // Room for the text half as long again, which the emphasis passes seldom outgrow: on a
        // long line, a buffer that has to grow is held twice while it is copied.
        next->reserve(text_.size() + text_.size() / 2 + 16);
      }
      // A replacement is at most its match and a few units more (placeholders, tag stand-ins), so
      // with room for the match and the text before it the buffer never grows inside one.
      if (const std::size_t wanted = next->size() + (match.end() - run) + kReplacementSlack; wanted > next->capacity())
        grow(*next, wanted, match.end());
      next->append(text_.substr(run, match.start() - run));
      (this->*transform)(*next, Groups{text_, match});
      run = match.end();
    };
    pattern.scan(text_, MatchSink(replace));
    if (next == nullptr) return;
    next->append(text_.substr(run));
    text_ = *next;
  }

  static constexpr std::size_t kReplacementSlack = 48;

  // Grows a pass's buffer to what the whole line will need at the rate its first `consumed` units
  // have grown into `wanted`, an eighth more, and at least a quarter more than `wanted`: a long
  // line's buffer is copied a few times, and never held twice at twice the size it needs.
  void grow(std::u16string& buffer, std::size_t wanted, std::size_t consumed) const {
    const double rate = static_cast<double>(wanted) / static_cast<double>(std::max<std::size_t>(consumed, 1));
    const auto projected = static_cast<std::size_t>(rate * static_cast<double>(text_.size()) * 1.125);
    std::u16string grown;
    grown.reserve(std::max(projected, wanted + wanted / 4));
    grown.append(buffer);
    buffer.swap(grown);
  }

  // The buffer that does not hold the current text, emptied.
  std::u16string& nextBuffer() {
    std::u16string& next = text_.data() == buffers_[0].data() ? buffers_[1] : buffers_[0];
    next.clear();
    return next;
  }

  // Fragments are built at the end of the arena: `beginFragment` marks the start, `endFragment`
  // closes it and appends its placeholder (U+001A, the number, U+001A) to `out`.
  std::u16string& beginFragment() { return arena_; }
  void endFragment(std::u16string& out, Fragment kind = Fragment::html) {
    const std::size_t number = fragmentEnds_.size();
    // A fragment's HTML holds U+001A exactly where what it keeps does: the source of a kept
    // match reaches its HTML escaped, which leaves U+001A and digits as they are. Only maths and
    // addresses keep text that may hold placeholders, and only once a fragment exists: the HTML
    // of the others is made of plain text, and a code span's or an escape's source is read before
    // any placeholder is made.
    if (!nested_ && number != 0 && keepsPlaceholders(kind))
      nested_ = text::findUnit(arena_, fragmentEnds_.back(), kMarker) < arena_.size();
    appendPlaceholder(out, number);
    fragmentEnds_.push_back(arena_.size());
    fragmentKinds_.push_back(kind);
  }
  static bool keepsPlaceholders(Fragment kind) {
    return kind == Fragment::displayMath || kind == Fragment::inlineMath || kind == Fragment::autolink ||
           kind == Fragment::bareAddress;
  }
  // U+001A, the number in ASCII digits, U+001A; a line seldom has a hundred fragments.
  static void appendPlaceholder(std::u16string& out, std::size_t number) {
    if (number < 100) {
      const char16_t tens = static_cast<char16_t>(u'0' + number / 10);
      const char16_t units = static_cast<char16_t>(u'0' + number % 10);
      if (number < 10) out.append({kMarker, units, kMarker});
      else out.append({kMarker, tens, units, kMarker});
      return;
    }
    out.push_back(kMarker);
    text::appendDecimal(out, static_cast<std::int64_t>(number));
    out.push_back(kMarker);
  }
  // A fragment that keeps `source` and is written out when it is restored.
  void keepFragment(std::u16string& out, Fragment kind, std::u16string_view source) {
    arena_ += source;
    endFragment(out, kind);
  }
  std::u16string_view fragment(std::size_t number) const {
    const std::size_t start = number == 0 ? 0 : fragmentEnds_[number - 1];
    return std::u16string_view(arena_).substr(start, fragmentEnds_[number] - start);
  }
  // The whole match when annotated, otherwise the text it shows.
  std::u16string_view keptSource(const Groups& groups) const { return annotate_ ? groups[0] : groups[1]; }
  // The part of a kept fragment's source that its HTML shows as text, escaped.
  std::u16string_view shownText(std::size_t number) const {
    const std::u16string_view kept = fragment(number);
    if (!annotate_) return kept;
    switch (fragmentKinds_[number]) {
      case Fragment::displayMath: return kept.substr(2, kept.size() - 4);
      case Fragment::inlineMath:
      case Fragment::autolink: return kept.substr(1, kept.size() - 2);
      default: return kept;
    }
  }
  // Appends fragment `number`'s HTML to `out` (which is not plain_, nor the arena).
  void appendFragmentHtml(std::u16string& out, std::size_t number) {
    switch (fragmentKinds_[number]) {
      case Fragment::html:
      case Fragment::escape: out += fragment(number); break;
      case Fragment::codeSpan: MarkdownRenderer::appendCodeSpan(out, fragment(number)); break;
      case Fragment::displayMath: appendMath(out, fragment(number), shownText(number), u"math-display"); break;
      case Fragment::inlineMath: appendMath(out, fragment(number), shownText(number), u"math-inline"); break;
      case Fragment::autolink:
      case Fragment::bareAddress: appendAddress(out, fragment(number), shownText(number)); break;
    }
  }

  // ` data-md="…" contenteditable="false"` for the source of an atomic construct, or nothing.
  void appendAtom(std::u16string& out, std::u16string_view source) {
    if (!annotate_) return;
    out += u" data-md=\""sv;
    appendAttributeValue(out, source);
    out += u"\" contenteditable=\"false\""sv;
  }

  // An attribute value made from a group: each placeholder becomes its fragment's plain text, so
  // no markup (and no double quote) can reach the attribute, and the result is escaped.
  void appendAttributeValue(std::u16string& out, std::u16string_view group) {
    text::appendEscaped(out, plainText(group));
  }

  // An address attribute: like any attribute value, but empty when it would run a script.
  void appendHref(std::u16string& out, std::u16string_view group, bool image) {
    const std::u16string_view address = plainText(group);
    if (isScriptAddress(address, image)) return;
    if (AddressPolicy::active() && !AddressPolicy::allows(text::toUtf8(address))) return;
    if (AddressRewrite::active())
      if (const auto rewritten = AddressRewrite::of(text::toUtf8(address)))
        return text::appendEscaped(out, text::decodeUtf8(*rewritten));
    text::appendEscaped(out, address);
  }

  // Source text with its placeholders replaced by the plain text of their fragments, in a buffer
  // of its own (the arena may grow while the result is read).
  std::u16string_view plainText(std::u16string_view group) {
    if (text::findUnit(group, 0, kMarker) == group.size()) return group;
    plain_.clear();
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto placeholder = group[i] == kMarker ? placeholderAt(group, i) : std::nullopt;
      if (placeholder && placeholder->number < fragmentEnds_.size()) {
        appendFragmentText(plain_, placeholder->number);
        i += placeholder->length - 1;
      } else {
        plain_.push_back(group[i]);
      }
    }
    return plain_;
  }

  // The TeX a maths fragment's content was: the escapes and code spans read before it as they were
  // written (a backslash and the character, the code in backticks), other placeholders as their
  // plain text. The converter reads TeX, where `\{` and `\!` are commands.
  std::u16string_view texSource(std::u16string_view content) {
    if (text::findUnit(content, 0, kMarker) == content.size()) return content;
    plain_.clear();
    for (std::size_t i = 0; i < content.size(); ++i) {
      const auto placeholder = content[i] == kMarker ? placeholderAt(content, i) : std::nullopt;
      if (!placeholder || placeholder->number >= fragmentEnds_.size()) {
        plain_.push_back(content[i]);
        continue;
      }
      const Fragment kind = fragmentKinds_[placeholder->number];
      if (kind == Fragment::escape) plain_ += u'\\';
      if (kind == Fragment::codeSpan) plain_ += u'`';
      appendFragmentText(plain_, placeholder->number);
      if (kind == Fragment::codeSpan) plain_ += u'`';
      i += placeholder->length - 1;
    }
    return plain_;
  }

  // The fragment's HTML without its tags, its entities decoded and its own placeholders resolved
  // alike. A fragment only holds placeholders of fragments made before it, so this ends. The HTML
  // of a kept fragment is tags around its shown text escaped, and its attribute values hold no
  // ">", so only that text is read.
  void appendFragmentText(std::u16string& out, std::size_t number) const {
    if (fragmentKinds_[number] == Fragment::html || fragmentKinds_[number] == Fragment::escape)
      return appendHtmlText(out, fragment(number), number);
    std::u16string shown;
    text::appendEscaped(shown, shownText(number));
    appendHtmlText(out, shown, number);
  }
  void appendHtmlText(std::u16string& out, std::u16string_view html, std::size_t number) const {
    for (std::size_t i = 0; i < html.size(); ++i) {
      const char16_t c = html[i];
      if (c == u'<') {
        const std::size_t end = html.find(u'>', i);
        if (end == std::u16string_view::npos) break;
        i = end;
      } else if (c == u'&') {
        const auto entity = entityAt(html, i);
        out.push_back(entity ? entity->second : c);
        if (entity) i += entity->first - 1;
      } else if (const auto placeholder = c == kMarker ? placeholderAt(html, i) : std::nullopt;
                 placeholder && placeholder->number < number) {
        appendFragmentText(out, placeholder->number);
        i += placeholder->length - 1;
      } else {
        out.push_back(c);
      }
    }
  }

  void appendMath(std::u16string& out, std::u16string_view source, std::u16string_view content,
                  std::u16string_view className);
  void appendAddress(std::u16string& out, std::u16string_view source, std::u16string_view address);
  void codeSpan(std::u16string& out, const Groups& groups) {
    keepFragment(out, Fragment::codeSpan, text::trim(groups[2]));
  }
  void escape(std::u16string& out, const Groups& groups);
  void displayMath(std::u16string& out, const Groups& groups) {
    keepFragment(out, Fragment::displayMath, keptSource(groups));
  }
  void inlineMath(std::u16string& out, const Groups& groups) {
    keepFragment(out, Fragment::inlineMath, keptSource(groups));
  }
  void autolink(std::u16string& out, const Groups& groups) {
    keepFragment(out, Fragment::autolink, keptSource(groups));
  }
  void image(std::u16string& out, const Groups& groups);
  void link(std::u16string& out, const Groups& groups);
  void bareAddress(std::u16string& out, const Groups& groups) { keepFragment(out, Fragment::bareAddress, groups[0]); }
  // The emphasis passes: stand-ins for the tags around the content (group 2 of the strong
  // pattern, whose group 1 is the delimiter; group 1 of the others).
  void wrap(std::u16string& out, Tag open, std::u16string_view content) {
    tagged_ = true;
    out += kTagStandIns[open];
    out += content;
    out += kTagStandIns[open + 1];
  }
  void strong(std::u16string& out, const Groups& groups) { wrap(out, kStrongOpen, groups[2]); }
  void emphasis(std::u16string& out, const Groups& groups) { wrap(out, kEmOpen, groups[1]); }
  void strike(std::u16string& out, const Groups& groups) { wrap(out, kDelOpen, groups[1]); }
  void restore(std::u16string& html);
  void appendRestored(std::u16string& html, std::size_t number);

  BorrowedBuffers borrowed_;
  bool annotate_;
  std::u16string& arena_;
  std::vector<std::size_t>& fragmentEnds_;
  std::vector<Fragment>& fragmentKinds_;
  std::array<std::u16string, 2>& buffers_;
  std::u16string& plain_;
  std::u16string& restored_;
  std::u16string_view text_;  // the current text: the line, or one of the buffers
  bool nested_ = false;       // some fragment holds a placeholder, so a second restoring pass has work
  bool tagged_ = false;       // an emphasis pass put stand-ins for tags in the text
};

void InlineRenderer::escape(std::u16string& out, const Groups& groups) {
  text::appendEscaped(beginFragment(), groups[1]);
  endFragment(out, Fragment::escape);
}

void InlineRenderer::appendMath(std::u16string& out, std::u16string_view source, std::u16string_view content,
                                std::u16string_view className) {
  std::u16string atom;
  appendAtom(atom, source);
  // Escapes and code spans read before the maths leave placeholders in it: the source writes
  // their HTML there, the converter needs the TeX they were.
  appendMathSpan(out, maths::Scope::active() ? texSource(content) : content, className, atom);
}

// Autolinks and bare addresses. Their patterns start with "http://" or "https://" written out,
// so the address cannot carry another scheme and needs no script check.
void InlineRenderer::appendAddress(std::u16string& out, std::u16string_view source, std::u16string_view address) {
  out += u"<a href=\""sv;
  appendAttributeValue(out, address);
  out += u"\""sv;
  appendAtom(out, source);
  out += u">"sv;
  text::appendEscaped(out, address);
  out += u"</a>"sv;
}

void InlineRenderer::image(std::u16string& out, const Groups& groups) {
  std::u16string& html = beginFragment();
  html += u"<img src=\""sv;
  appendHref(html, groups[2], true);
  html += u"\" alt=\""sv;
  appendAttributeValue(html, groups[1]);
  html += u"\""sv;
  if (!groups[3].empty()) {
    html += u" title=\""sv;
    appendAttributeValue(html, groups[3]);
    html += u"\""sv;
  }
  appendAtom(html, groups[0]);
  html += u">"sv;
  endFragment(out);
}

// The link text stays in the line, so the escaping and the emphasis passes still render it.
void InlineRenderer::link(std::u16string& out, const Groups& groups) {
  std::u16string& opening = beginFragment();
  opening += u"<a href=\""sv;
  appendHref(opening, groups[2], false);
  opening += u"\""sv;
  if (!groups[3].empty()) {
    opening += u" title=\""sv;
    appendAttributeValue(opening, groups[3]);
    opening += u"\""sv;
  }
  opening += u">"sv;
  endFragment(out);
  out += groups[1];
  beginFragment() += u"</a>"sv;
  endFragment(out);
}

// A placeholder of the line: its fragment's HTML, and in that the placeholders of the fragments it
// holds, each restored once more (so a third level of nesting stays as it is). There a number beyond
// the list stays as it is, and one that cannot be read counts as 0; neither can come from the
// source, whose U+001A characters are replaced before the passes.
void InlineRenderer::appendRestored(std::u16string& html, std::size_t number) {
  if (!nested_) return appendFragmentHtml(html, number);
  restored_.clear();
  appendFragmentHtml(restored_, number);
  const std::u16string_view outer = restored_;
  std::size_t run = 0;
  const auto restoreInner = [&](const InlineMatch& match) {
    html.append(outer.substr(run, match.start() - run));
    const Groups inner{outer, match};
    const std::int64_t n = placeholderNumber(inner[1]);
    if (n < 0 || static_cast<std::uint64_t>(n) >= fragmentEnds_.size()) html += inner[0];
    else appendFragmentHtml(html, static_cast<std::size_t>(n));
    run = match.end();
  };
  kPlaceholder.scan(outer, MatchSink(restoreInner));
  html.append(outer.substr(run));
}

// The restoring pass, appended to `html` (the caller's output) as it goes, which may hand it on
// in pieces. The line's placeholders and stand-ins are the renderer's own, each whole: U+001A in the
// line starts a placeholder of a fragment it made (a few ASCII digits between two U+001A), and "<"
// a stand-in, so one search for either finds what the placeholder pattern would. A fragment's HTML
// neither starts nor ends with a digit or U+001A, so every placeholder that the two restoring passes
// would find over the whole line lies in the line or within one fragment's HTML.
void InlineRenderer::restore(std::u16string& html) {
  const std::u16string_view text = text_;
  std::size_t run = 0;
  if (!fragmentEnds_.empty() || tagged_) {
    for (std::size_t at = text::findEither(text, 0, kMarker, u'<'); at < text.size();
         at = text::findEither(text, run, kMarker, u'<')) {
      html.append(text.substr(run, at - run));
      run = at + 1;
      if (text[at] == u'<') {
        const char16_t letter = at + 2 < text.size() && text[at + 2] == u'>' ? text[at + 1] : u'\0';
        const auto tag = static_cast<std::size_t>(letter - u'a');  // wraps around below 'a'
        if (tag < kTags.size()) {
          html += kTags[tag];
          run = at + 3;
        } else {  // not a stand-in; the escaping leaves none such
          html.push_back(u'<');
        }
      } else if (const auto placeholder = placeholderAt(text, at);
                 placeholder && placeholder->number < fragmentEnds_.size()) {
        appendRestored(html, placeholder->number);
        run = at + placeholder->length;
      } else {  // not a placeholder of this line; none such is made
        html.push_back(kMarker);
      }
      StreamedOutput::offer(html);
    }
  }
  html.append(text.substr(run));
  StreamedOutput::offer(html);
}

void InlineRenderer::render(std::u16string_view line, const Triggers& has, std::u16string& html) {
  text_ = line;
  pass(has.backtick, kCodeSpan, &InlineRenderer::codeSpan);
  pass(has.backslash, kBackslashEscape, &InlineRenderer::escape);
  pass(has.doubleDollar, kDisplayMath, &InlineRenderer::displayMath);
  pass(has.dollar, kInlineMath, &InlineRenderer::inlineMath);
  pass(has.lessThan && has.schemeSeparator, kAutolink, &InlineRenderer::autolink);
  pass(has.imageOpening && has.linkMiddle, kImage, &InlineRenderer::image);
  pass(has.bracket && has.linkMiddle, kLink, &InlineRenderer::link);
  pass(has.schemeSeparator, kBareAddress, &InlineRenderer::bareAddress);
  // Text with nothing to escape is left where it is.
  if (const std::size_t first = text::firstToEscape(text_); first < text_.size()) {
    std::u16string& escaped = nextBuffer();
    escaped.reserve(text_.size() + text_.size() / 8 + 16);
    escaped.append(text_.substr(0, first));
    text::appendEscaped(escaped, text_.substr(first));
    text_ = escaped;
  }
  pass(has.doubleAsterisk || has.doubleUnderscore, kStrong, &InlineRenderer::strong);
  pass(has.asterisk, kEmphasisAsterisk, &InlineRenderer::emphasis);
  pass(has.underscore, kEmphasisUnderscore, &InlineRenderer::emphasis);
  pass(has.doubleTilde, kStrikethrough, &InlineRenderer::strike);
  restore(html);
}

// Only the renderer's own placeholders may be restored: a U+001A in the source becomes U+FFFD, so
// no written run can stand for a fragment (two restoring passes would multiply such runs).
std::u16string withoutMarkers(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == kMarker) c = u'\uFFFD';
  return out;
}

}  // namespace

void appendInline(std::u16string& out, std::u16string_view text, bool annotate) {
  if (ExtentOnly::active()) return StreamedOutput::offer(out);
  const Triggers triggers = triggersOf(text);
  // No pass can match, so nothing is stashed and the escaping is all that happens.
  if (!triggers.any && !triggers.marker) return StreamedOutput::appendEscaped(out, text);
  if (!triggers.marker) return InlineRenderer(annotate).render(text, triggers, out);
  InlineRenderer(annotate).render(withoutMarkers(text), triggers, out);
}

void appendCodeSpan(std::u16string& out, std::u16string_view content) {
  if (const auto colour = CSSColor::parse(content)) {
    out += u"<code class=\"color-code\"><span class=\"color-dot\" style=\"background:"sv;
    out += colour->css();
    out += u"\"></span>"sv;
  } else {
    out += u"<code>"sv;
  }
  text::appendEscaped(out, content);
  out += u"</code>"sv;
}

void appendMathSpan(std::u16string& out, std::u16string_view content, std::u16string_view className,
                    std::u16string_view attributes) {
  out += u"<span class=\""sv;
  out += className;
  out += u"\""sv;
  out += attributes;
  out += u">"sv;
  appendMaths(out, content, className == u"math-display");
  out += u"</span>"sv;
}

void appendMaths(std::u16string& out, std::u16string_view tex, bool display) {
  if (!maths::Scope::active()) return text::appendEscaped(out, tex);
  out += text::decodeUtf8(maths::mathmlOrSource(text::toUtf8(tex), display, maths::Scope::macros()));
}

std::u16string renderInline(std::u16string_view text, bool annotate) {
  std::u16string out;
  appendInline(out, text, annotate);
  return out;
}

std::u16string renderInlineEveryPass(std::u16string_view text, bool annotate) {
  std::u16string out;
  InlineRenderer(annotate).render(withoutMarkers(text), everyPass(), out);
  return out;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
