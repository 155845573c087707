// The block driver: one pass over the lines, each block's HTML appended to one output string.
#include <algorithm>
#include <memory>
#include <utility>

#include "markdown/renderer.h"
#include "text/html.h"
#include "text/memory.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/units.h"

namespace tolvu {

namespace MarkdownRenderer {

using namespace std::string_view_literals;
namespace {

// Where attributes go in the tag that starts `html` at `from`: before the first space or ">" after
// the "<"; npos when no tag starts there.
std::size_t attributePoint(std::u16string_view html, std::size_t from) {
  if (from >= html.size() || html[from] != u'<') return std::u16string_view::npos;
  return html.find_first_of(u" >", from + 1);
}

// Past the depth bound nothing is parsed any more; see kMaxDepth.
void appendUnparsed(std::u16string& out, Lines lines) {
  bool first = true;
  for (const auto& line : lines) {
    const std::u16string_view t = text::trim(line);
    if (t.empty()) continue;
    out += first ? u"<p>" : u"\n";
    first = false;
    StreamedOutput::appendEscaped(out, t);
  }
  if (!first) out += u"</p>\n"sv;
}

// One paragraph line: a line ending in two spaces or a backslash breaks, unless it is the last.
void appendParagraphLine(std::u16string& out, std::u16string_view line, bool last, bool annotate) {
  if (!last && text::hasSuffix(line, u"  ")) {
    appendInline(out, text::trim(line), annotate);
    out += u"<br>"sv;
  } else if (!last && text::hasSuffix(line, u"\\")) {
    appendInline(out, line.substr(0, line.size() - 1), annotate);
    out += u"<br>"sv;
  } else {
    appendInline(out, text::trim(line), annotate);
  }
}

// A paragraph, or a setext heading when an underline ends it; returns the line after it.
std::size_t appendParagraph(std::u16string& out, Lines lines, std::size_t start, bool tight, LineMap map) {
  // The thread's list, reused from paragraph to paragraph (nothing a paragraph renders is a block);
  // one grown by a very long paragraph is let go at the next.
  thread_local std::vector<std::u16string_view> paragraph;
  if (paragraph.capacity() > 4096) paragraph = {};
  paragraph.assign(1, text::dropLeadingSpaces(lines[start]));
  int setextLevel = 0;
  std::size_t next = start + 1;
  for (; next < lines.size(); ++next) {
    const std::u16string_view u = text::trim(lines[next]);
    if (u.empty()) break;
    if (text::consistsOnlyOf(u, u'=')) setextLevel = 1;
    else if (u.size() >= 2 && text::consistsOnlyOf(u, u'-')) setextLevel = 2;
    else if (startsBlock(lines[next])) break;
    if (setextLevel) {
      ++next;  // the underline belongs to the heading
      break;
    }
    paragraph.push_back(text::dropLeadingSpaces(lines[next]));
  }

  std::u16string attributes;
  if (map) {
    std::vector<std::u16string_view> trimmed;
    trimmed.reserve(paragraph.size());
    for (const auto line : paragraph) trimmed.push_back(text::trim(line));
    attributes = source((*map)[start], Lines(trimmed));
  }

  if (setextLevel) {
    std::u16string joined;
    for (std::size_t k = 0; k < paragraph.size(); ++k) {
      if (k) joined += u' ';
      joined += paragraph[k];
    }
    appendHeading(out, setextLevel, text::trim(joined), attributes, map.has_value());
    return next;
  }

  if (!tight) out.append(u"<p").append(attributes).append(u">");
  else if (map) out.append(u"<span class=\"md-text\"").append(attributes).append(u">");
  for (std::size_t k = 0; k < paragraph.size(); ++k) {
    if (k) out += u'\n';
    appendParagraphLine(out, paragraph[k], k + 1 == paragraph.size(), map.has_value());
  }
  if (!tight) out += u"</p>\n"sv;
  else if (map) out += u"</span>\n"sv;
  else out += u'\n';
  return next;
}

}  // namespace

namespace {

// How far past the index it returns a block read its lines, which is what a window must hold for
// the block to come out as it does over the whole document. Lines before that index are the block's.
enum class Reach {
  ownLine,       // only its first line (headings and rules)
  next,          // the line at the index, when there is one (the line that ended the block)
  nextNonBlank,  // on to the first non-blank line from the index on, when there is one (lists)
};

// The block whose first line, lines[s], trims to the non-blank `t`; returns the line after it.
std::size_t appendBlock(std::u16string& out, Lines lines, std::size_t s, std::u16string_view t,
                        const BlockOptions& options, Reach& reach) {
  const LineMap& map = options.map;
  reach = Reach::next;
  if (text::hasPrefix(t, u"$$")) return appendDisplayMath(out, lines, s);
  if (text::hasPrefix(t, u"```")) return appendFence(out, lines, s, u"```", map);
  if (text::hasPrefix(t, u"~~~")) return appendFence(out, lines, s, u"~~~", map);
  if (const auto found = heading(t)) {
    std::u16string attributes;
    if (map && !found->text.empty()) {
      const std::u16string_view headingText = found->text;
      attributes = source((*map)[s], Lines(&headingText, 1));
    }
    appendHeading(out, found->level, found->text, attributes, map.has_value());
    reach = Reach::ownLine;
    return s + 1;
  }
  if (isRule(t)) {
    out += u"<hr>\n"sv;
    reach = Reach::ownLine;
    return s + 1;
  }
  if (text::hasPrefix(t, u">")) return appendQuote(out, lines, s, map, options.depth);
  // From here on, a block on the last line of `lines` has looked for the next one: the table test.
  if (text::findUnit(lines[s], 0, u'|') < lines[s].size() && s + 1 < lines.size() && isTableSeparator(lines[s + 1]))
    return appendTable(out, lines, s, map);
  if (isListItem(lines[s])) {
    // A blank line in a list is decided by the first non-blank line after it.
    reach = Reach::nextNonBlank;
    return appendList(out, lines, s, map, options.depth);
  }
  return appendParagraph(out, lines, s, options.tight, map);
}

// appendBlock for a block that will not be rendered again, into an empty `out`: its HTML may go to
// `emit` while it is made, and with `lineNumber` its first tag is marked, before any of it goes.
std::size_t appendStreamedBlock(std::u16string& out, Lines lines, std::size_t s, std::u16string_view t,
                                const BlockOptions& options, Reach& reach, const BlockSink& emit,
                                std::optional<int> lineNumber) {
  const StreamedOutput streamed(out, emit, lineNumber);
  const std::size_t next = appendBlock(out, lines, s, t, options, reach);
  if (lineNumber && !streamed.started()) markLine(out, 0, *lineNumber);
  return next;
}

// The driver; with `emit`, each block's HTML is handed over and `out` emptied once it is complete.
void driveBlocks(std::u16string& out, Lines lines, const BlockOptions& options, const BlockSink* emit) {
  if (options.depth > kMaxDepth) {
    appendUnparsed(out, lines);
    return;
  }
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    const std::u16string_view t = text::trim(lines[i]);
    if (t.empty()) {
      ++i;
      continue;
    }
    const std::size_t mark = out.size();
    const std::size_t s = i;
    Reach reach;
    std::size_t next = 0;
    if (emit) {
      // All the lines are here, so no block is rendered twice: each may go out while it is made.
      // `out` is empty at every block's start.
      next = appendStreamedBlock(out, lines, s, t, options, reach, *emit,
                                 options.lineNumbers ? std::optional<int>(static_cast<int>(s)) : std::nullopt);
    } else {
      next = appendBlock(out, lines, s, t, options, reach);
      if (options.lineNumbers) markLine(out, mark, static_cast<int>(s));
    }
    if (emit) {
      (*emit)(out);
      out.clear();
    }
    // Every block uses at least its first line, so the walk always ends.
    i = std::clamp(next, s + 1, n);
  }
}

// Whether `lines` held everything a block that returned `next` read with `reach`: then the
// block comes out the same over any longer run of the same lines.
bool heldEnough(Lines lines, std::size_t next, Reach reach) {
  switch (reach) {
    case Reach::ownLine:
      return true;
    case Reach::next:
      return next < lines.size();
    case Reach::nextNonBlank:
      for (std::size_t k = next; k < lines.size(); ++k)
        if (!isBlankLine(lines[k])) return true;
      return false;
  }
  return false;
}

// Whether a line could open, or sit inside, a block that shows its lines one by one (a fence, a
// design block, display math): read generously, any line holding "```", "~~~" or "$$".
bool mayOpenVerbatim(std::u16string_view line) {
  return line.find(u"```") != std::u16string_view::npos || line.find(u"~~~") != std::u16string_view::npos ||
         line.find(u"$$") != std::u16string_view::npos;
}

// A window never ends in blank lines, when the document goes on: a list that runs into them needs
// the line after them, however many there are, and they hold no text. A few lines more are read
// after them, so that a list that goes on after the blank lines seldom meets the window's end there.
// Outside a fence or display math, a run of blank lines reads as one blank line does, so a long run
// is folded to its first line when no line before it in the window could open one: a list over a
// million blank lines then holds two lines, not a million.
void readPastBlankLines(LineWindow& window) {
  constexpr std::size_t kFoldAfter = 64;
  std::size_t run = 0;  // blank lines at the window's end
  for (auto k = window.lines().size(); k > 0 && isBlankLine(window.lines()[k - 1]); --k) ++run;
  std::optional<bool> foldable;
  const auto foldLongRun = [&] {
    if (run <= kFoldAfter) return;
    if (!foldable) {
      const Lines before = window.lines().first(window.lines().size() - run);
      foldable = std::none_of(before.begin(), before.end(), mayOpenVerbatim);
    }
    if (!*foldable) return;
    window.fold(run - 1);
    run = 1;
  };
  foldLongRun();
  bool passed = false;
  while (run > 0 && window.read()) {
    passed = true;
    if (!isBlankLine(window.lines().back())) break;
    ++run;
    foldLongRun();
  }
  for (int more = 0; passed && more < 4 && window.read(); ++more) {
  }
}

// Whether the block at the front of `lines` is a table. Its HTML can be many times its lines (a
// row of thousands of empty cells, each with its source marks), so it is not made in full only to
// find that the window ends inside it.
bool opensTable(Lines lines) {
  return lines.size() > 1 && text::findUnit(lines[0], 0, u'|') < lines[0].size() && isTableSeparator(lines[1]);
}

// Whether `lines` hold the block at their front whole, with what it reads past its end: the
// block is laid out without its text, which is all that costs in a window of long lines.
bool layoutHeld(Lines lines, const BlockOptions& options) {
  const ExtentOnly extentOnly;
  std::u16string scratch;
  // The markup made meanwhile is let go as it grows.
  const std::function<void(std::u16string_view)> discard = [](std::u16string_view) {};
  const StreamedOutput discarded(scratch, discard, std::nullopt);
  Reach reach;
  const std::size_t next = appendBlock(scratch, lines, 0, text::trim(lines.front()), options, reach);
  return heldEnough(lines, next, reach);
}

thread_local StreamedOutput* streamedOutput = nullptr;
thread_local int outputHolds = 0;
thread_local int extentOnlyDepth = 0;

}  // namespace

StreamedOutput::StreamedOutput(std::u16string& out, const std::function<void(std::u16string_view)>& emit,
                               std::optional<int> lineNumber)
    : out_(out), emit_(emit), lineNumber_(lineNumber), outer_(streamedOutput) {
  streamedOutput = this;
}

StreamedOutput::~StreamedOutput() { streamedOutput = outer_; }

void StreamedOutput::offerLong(std::u16string& html) {
  StreamedOutput* const streamed = streamedOutput;
  if (streamed == nullptr || outputHolds > 0 || &html != &streamed->out_) return;
  if (streamed->lineNumber_ && !streamed->started_) markLine(html, 0, *streamed->lineNumber_);
  streamed->started_ = true;
  // The two halves of a surrogate pair go together.
  std::size_t size = html.size();
  if (html[size - 1] >= 0xD800 && html[size - 1] <= 0xDBFF) --size;
  streamed->emit_(std::u16string_view(html).substr(0, size));
  html.erase(0, size);
}

void StreamedOutput::appendEscaped(std::u16string& html, std::u16string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kUnits) {
    text::appendEscaped(html, text.substr(at, kUnits));
    offer(html);
  }
}

HeldOutput::HeldOutput() { ++outputHolds; }
HeldOutput::~HeldOutput() { --outputHolds; }

ExtentOnly::ExtentOnly() { ++extentOnlyDepth; }
ExtentOnly::~ExtentOnly() { --extentOnlyDepth; }
bool ExtentOnly::active() { return extentOnlyDepth > 0; }

void appendBlocks(std::u16string& out, Lines lines, const BlockOptions& options) {
  driveBlocks(out, lines, options, nullptr);
}

std::u16string renderBlocks(Lines lines, bool tight, bool lineNumbers, LineMap map) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::u16string out;
  out.reserve(size + size / 2);  // HTML runs about 1.3 times the Markdown; a regrowth would double it
  appendBlocks(out, lines, {.tight = tight, .lineNumbers = lineNumbers, .map = map, .depth = 0});
  return out;
}

void renderBlocks(Lines lines, bool tight, bool lineNumbers, LineMap map, const BlockSink& emit) {
  std::u16string out;
  driveBlocks(out, lines, {.tight = tight, .lineNumbers = lineNumbers, .map = map, .depth = 0}, &emit);
}

void renderBlocks(LineWindow& window, bool lineNumbers, bool sourceMap, const BlockSink& emit, WindowSize size) {
  std::u16string out;
  for (;;) {
    // Blank lines between blocks render nothing.
    while (window.lines().empty() || isBlankLine(window.lines().front())) {
      if (!window.lines().empty()) window.drop(1);
      else if (!window.read()) return;
    }
    // A few lines whatever their length, so that a long line's block does not have to be
    // rendered again only to see the line after it.
    const std::size_t fewLines = std::min<std::size_t>(size.lines, 4);
    while (window.lines().size() < size.lines && (window.units() < size.units || window.lines().size() < fewLines) &&
           window.read()) {
    }
    readPastBlankLines(window);
    // The block at the front of the window. While it reads up to the window's end, and the
    // document goes on, the window grows fourfold and the block is rendered again: the attempts
    // thrown away then cost a third of the last one at most.
    const auto grow = [&window] {
      const std::size_t wantLines = 4 * window.lines().size();
      const std::size_t wantUnits = 4 * window.units();
      while (window.read() && (window.lines().size() < wantLines || window.units() < wantUnits)) {
      }
      readPastBlankLines(window);
    };
    std::size_t next = 0;
    const std::optional<int> lineNumber =
        lineNumbers ? std::optional<int>(static_cast<int>(window.first())) : std::nullopt;
    for (;;) {
      const Lines lines = window.lines();
      const BlockOptions options{.tight = false,
                                 .lineNumbers = false,
                                 .map = sourceMap ? LineMap(window.numbers()) : std::nullopt,
                                 .depth = 0};
      // A block held whole, with what it reads past its end, is not rendered again, so its HTML
      // may go out while it is made. That is so once the document has no more lines; in a window
      // with a very long line, or at a table, where it matters, the block is first laid out
      // without its text to find out.
      bool whole = window.ended();
      if (!whole && (window.longLines() > 0 || opensTable(lines))) {
        if (!layoutHeld(lines, options)) {
          grow();
          continue;
        }
        whole = true;
      }
      Reach reach;
      if (whole) {
        next = appendStreamedBlock(out, lines, 0, text::trim(lines.front()), options, reach, emit, lineNumber);
        break;
      }
      next = appendBlock(out, lines, 0, text::trim(lines.front()), options, reach);
      if (heldEnough(lines, next, reach)) {
        if (lineNumber) markLine(out, 0, *lineNumber);
        break;
      }
      out.clear();
      grow();
    }
    emit(out);
    out.clear();
    window.drop(std::max<std::size_t>(next, 1));
  }
}

std::u16string source(int line, Lines lines) {
  std::u16string out = u" data-l=\"";
  text::appendDecimal(out, line);
  out += u"\" data-src=\""sv;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += u'\n';
    text::appendEscaped(out, lines[k]);
  }
  out += u'"';
  return out;
}

LineBuffer::LineBuffer(std::initializer_list<std::u16string_view> lines) {
  for (const auto line : lines) addLine(line);
}

LineBuffer::LineBuffer(std::span<const std::u16string> lines) {
  std::size_t units = 0;
  for (const auto& line : lines) units += line.size();
  reserve(units, lines.size());
  for (const auto& line : lines) addLine(line);
}

LineBuffer::LineBuffer(LineBuffer&& other) noexcept
    : text_(std::move(other.text_)),
      views_(std::move(other.views_)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LineBuffer& LineBuffer::operator=(LineBuffer&& other) noexcept {
  text_ = std::move(other.text_);
  views_ = std::move(other.views_);
  used_ = std::exchange(other.used_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void LineBuffer::reserve(std::size_t units, std::size_t lines) {
  views_.reserve(lines);
  if (units <= capacity_ && text_) return;
  // A larger buffer (never none, so that tail() always points into one): the text moves over and
  // the views follow it.
  units = std::max<std::size_t>(units, 1);
  auto larger = std::make_unique_for_overwrite<char16_t[]>(units);
  text::adviseHugePages(larger.get(), units * sizeof(char16_t));
  std::copy_n(text_.get(), used_, larger.get());
  std::size_t start = 0;
  for (auto& view : views_) {
    view = std::u16string_view(larger.get() + start, view.size());
    start += view.size();
  }
  text_ = std::move(larger);
  capacity_ = units;
}

void LineBuffer::endLine(std::size_t units) {
  views_.emplace_back(text_.get() + used_, units);
  used_ += units;
}

void LineBuffer::addLine(std::u16string_view line) {
  if (line.size() > room()) reserve(std::max(used_ + line.size(), 2 * capacity_), views_.size() + 1);
  std::copy(line.begin(), line.end(), tail());
  endLine(line.size());
}

std::u16string addAttributes(std::u16string_view attributes, std::u16string_view html) {
  const std::size_t point = attributePoint(html, 0);
  if (point == std::u16string_view::npos) return std::u16string(html);
  std::u16string out;
  out.reserve(html.size() + attributes.size());
  out.append(html.substr(0, point)).append(attributes).append(html.substr(point));
  return out;
}

void markLine(std::u16string& output, std::size_t position, int line) {
  const std::size_t point = attributePoint(output, position);
  if (point == std::u16string_view::npos) return;
  std::u16string attribute = u" data-line=\"";
  text::appendDecimal(attribute, line);
  attribute += u'"';
  output.insert(point, attribute);
}

bool isRule(std::u16string_view trimmedLine) {
  char16_t first = 0;
  std::size_t count = 0;
  for (const char16_t c : trimmedLine) {
    if (c == u' ') continue;
    if (!first) {
      if (c != u'-' && c != u'*' && c != u'_') return false;
      first = c;
    } else if (c != first) {
      return false;
    }
    ++count;
  }
  // Only spaces and one ASCII mark remain, and each of those is a whole character of its own.
  return count >= 3;
}

bool isBlankLine(std::u16string_view line) { return text::trim(line).empty(); }

bool startsBlock(std::u16string_view line) {
  const std::u16string_view t = text::trim(line);
  return text::hasPrefix(t, u"```") || text::hasPrefix(t, u"~~~") || heading(t) || isRule(t) ||
         text::hasPrefix(t, u">") || isListItem(line);
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
