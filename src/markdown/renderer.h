#pragma once
// The Markdown renderer: lines in, HTML out. Pure functions; the only shared state is the compiled
// patterns, built once and then only read.
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/regex.h"

namespace tolvu {

namespace MarkdownRenderer {

// Lines are views: a quote or list item hands its callee the same text with markers and
// indentation cut off, so nested blocks never copy a line.
using Lines = std::span<const std::u16string_view>;
// map[k] is the document line of lines[k]; absent when source mapping is off.
using LineMap = std::optional<std::span<const int>>;

// Lines that own their text: one buffer holding every line, end to end, and a view of each. A move
// leaves the buffer where it is and the views valid; copies are not allowed.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(std::initializer_list<std::u16string_view> lines);
  explicit LineBuffer(std::span<const std::u16string> lines);
  LineBuffer(LineBuffer&& other) noexcept;
  LineBuffer& operator=(LineBuffer&& other) noexcept;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Building line by line: reserve room, write a line's units at `tail()` (at most `room()`), and
  // close the line with `endLine`; or add a whole line with `addLine`. The text is not
  // initialised beforehand, so a document is written once, not zeroed first.
  void reserve(std::size_t units, std::size_t lines);
  char16_t* tail() { return text_.get() + used_; }
  std::size_t room() const { return capacity_ - used_; }
  void endLine(std::size_t units);
  void addLine(std::u16string_view line);

  Lines lines() const { return views_; }
  operator Lines() const { return views_; }  // NOLINT: a buffer of lines is used as its lines
  std::size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  std::u16string_view operator[](std::size_t k) const { return views_[k]; }
  auto begin() const { return views_.begin(); }
  auto end() const { return views_.end(); }

 private:
  std::unique_ptr<char16_t[]> text_;
  std::vector<std::u16string_view> views_;
  std::size_t used_ = 0;  // units of the text that closed lines hold
  std::size_t capacity_ = 0;
};

// ---- A block's HTML handed on while it is made ----
// While one is alive on a thread, the inline renderer hands what `out` holds to `emit`, and
// empties it, each time it holds kUnits units or more, so a block made of very long lines never
// holds all their HTML at once. Only `out` itself is handed on, never a string a block builds
// apart; a driver allows it only for a block it will not render again, and code that edits HTML
// it has already appended holds it off with a HeldOutput. The block's first tag gets
// ` data-line="N"` before any of it goes, when `lineNumber` is given.
class StreamedOutput {
 public:
  static constexpr std::size_t kUnits = std::size_t{1} << 15;
  StreamedOutput(std::u16string& out, const std::function<void(std::u16string_view)>& emit,
                 std::optional<int> lineNumber);
  ~StreamedOutput();
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;
  // Whether some of the block has gone (with its line number).
  bool started() const { return started_; }
  // The inline renderer's offer of `html`, which it has just appended to.
  static void offer(std::u16string& html) {
    if (html.size() >= kUnits) offerLong(html);
  }
  // Appends `text` escaped to `html`, a piece at a time, offering each.
  static void appendEscaped(std::u16string& html, std::u16string_view text);

 private:
  static void offerLong(std::u16string& html);
  std::u16string& out_;
  const std::function<void(std::u16string_view)>& emit_;
  std::optional<int> lineNumber_;
  StreamedOutput* outer_;
  bool started_ = false;
};

// Holds off any StreamedOutput on this thread while it is alive.
class HeldOutput {
 public:
  HeldOutput();
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
};

// While one is alive on a thread, appendInline appends nothing: a block is laid out without its
// text, to learn how many lines it takes at little cost. Nothing else about a block depends on
// the HTML of its text.
class ExtentOnly {
 public:
  ExtentOnly();
  ~ExtentOnly();
  ExtentOnly(const ExtentOnly&) = delete;
  ExtentOnly& operator=(const ExtentOnly&) = delete;
  static bool active();
};

// A document's lines held a window at a time, for the top-level driver: `source` adds the
// document's next line, and the driver drops the lines it has rendered. So a long document is
// never decoded whole; only the lines from the block being rendered to the end of the window exist.
class LineWindow {
 public:
  // Adds the document's next line (write it at `lineRoom(units)`, then `endLine`) and says whether
  // another follows. A document has at least one line; once it says false it is not called again.
  using Source = std::function<bool(LineWindow&)>;
  // With `numbered`, numbers() gives each line's document line, for source maps. `expectedLines`
  // is reserved for the views: only the part a window uses is ever written, so the rest costs
  // address space, not memory, and a long window never has to move its views to grow.
  explicit LineWindow(Source source, bool numbered = true, std::size_t expectedLines = 0);
  LineWindow(const LineWindow&) = delete;
  LineWindow& operator=(const LineWindow&) = delete;

  // For the source: room for a line of at most `units` units, then the units it wrote.
  char16_t* lineRoom(std::size_t units);
  void endLine(std::size_t units);

  // The lines held, and the document line of each (when numbered): views that stay valid until
  // the next read.
  Lines lines() const { return Lines(views_).subspan(dropped_); }
  std::span<const int> numbers() const { return std::span<const int>(numbers_).subspan(numbered_ ? dropped_ : 0); }
  // The document line of lines()[0] (the line to come when none is held).
  std::size_t first() const { return read_ - (views_.size() - dropped_) - foldedHeld_; }
  // UTF-16 units of the lines held.
  std::size_t units() const { return units_; }
  // Lines held of at least kLongLine units: a block holding one is worth handing on in pieces.
  static constexpr std::size_t kLongLine = StreamedOutput::kUnits;
  std::size_t longLines() const { return longLines_; }
  // True once every line of the document has been read.
  bool ended() const { return ended_; }
  // Reads the document's next line; false, changing nothing, when it has none.
  bool read();
  // Forgets the first `count` lines held.
  void drop(std::size_t count);
  // Takes the last `count` lines held out of the window, as if they were not in the document, but
  // for its numbering: first() and numbers() go on counting them. For a long run of blank lines
  // that no block shows line by line.
  void fold(std::size_t count);

 private:
  // Lines are written end to end into chunks; a chunk is freed once every line in it is dropped,
  // so the text never moves and the views never change.
  struct Chunk {
    std::unique_ptr<char16_t[]> text;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t linesEnd = 0;  // the document line after the last line written into it
  };
  void forgetDropped();  // erases the views (and numbers) of dropped lines
  void forget(std::u16string_view line);  // takes a dropped or folded line out of the counts

  Source source_;
  std::deque<Chunk> chunks_;
  std::vector<std::u16string_view> views_;
  std::vector<int> numbers_;
  // Lines taken out by fold: `count` lines stood before views_[position].
  struct Fold {
    std::size_t position;
    std::size_t count;
  };
  std::deque<Fold> folds_;      // of held lines, in order
  std::size_t foldedHeld_ = 0;  // lines that folds_ took out after the first line held
  std::size_t dropped_ = 0;  // views before this are of dropped lines
  std::size_t read_ = 0;     // lines read so far
  std::size_t units_ = 0;    // in the lines held
  std::size_t longLines_ = 0;
  bool numbered_;
  bool ended_ = false;
};

// How far the top-level driver reads ahead of the block it renders: until `lines` lines or `units`
// UTF-16 units are held from that block on (at least the block's first line). A block that runs
// into the end of the window is rendered again over a window four times as large, so every size gives
// the same HTML; a larger one costs memory, a smaller one blocks rendered more than once.
struct WindowSize {
  std::size_t lines = 1024;
  std::size_t units = std::size_t{1} << 17;
};

// A block's HTML and the index of the first line it did not use.
struct BlockHtml {
  std::u16string html;
  std::size_t next = 0;
  bool operator==(const BlockHtml&) const = default;
};

// ---- Block driver and source mapping ----
// Quote and list levels nest by recursion, one call of appendBlocks per level. Lines nested more
// than kMaxDepth levels deep are not parsed: they render as one paragraph, "<p>" + their non-blank
// lines, each trimmed, joined by LF and escaped + "</p>\n". So the stack stays bounded whatever the
// input, and no line is re-read by more than kMaxDepth + 1 levels.
inline constexpr int kMaxDepth = 100;
std::u16string renderBlocks(Lines lines, bool tight, bool lineNumbers, LineMap map);
// The same HTML handed over block by block: `emit` gets each top-level block's HTML as soon as it
// is made, from one reused buffer, so a long document's HTML never has to exist whole. A block
// with very long lines comes in several pieces, handed over while it is made (StreamedOutput).
using BlockSink = std::function<void(std::u16string_view html)>;
void renderBlocks(Lines lines, bool tight, bool lineNumbers, LineMap map, const BlockSink& emit);
// The same HTML for the lines that `window` reads, handed over block by block (a block held whole
// may come in pieces); with `sourceMap`, mapped to the window's numbers (so it must be numbered).
// Only a window of lines is held at a time, and a long run of blank lines that no block shows line
// by line is held as one.
void renderBlocks(LineWindow& window, bool lineNumbers, bool sourceMap, const BlockSink& emit,
                  WindowSize size = {});
// How a run of lines is rendered: paragraphs without their element (the items of a tight list),
// a line number on every block, the source map, and the quote and list levels around the lines.
struct BlockOptions {
  bool tight = false;
  bool lineNumbers = false;
  LineMap map;
  int depth = 0;
};
// Appends the blocks' HTML to `out`.
void appendBlocks(std::u16string& out, Lines lines, const BlockOptions& options);
// ` data-l="LINE" data-src="escaped lines joined by LF"`.
std::u16string source(int line, Lines lines);
// `html` with `attributes` inserted after the first tag's name; unchanged when it has no tag.
std::u16string addAttributes(std::u16string_view attributes, std::u16string_view html);
// Inserts ` data-line="N"` into the first tag of `output` from `position` on.
void markLine(std::u16string& output, std::size_t position, int line);
bool isRule(std::u16string_view trimmedLine);
// True when the line holds only white space.
bool isBlankLine(std::u16string_view line);
bool startsBlock(std::u16string_view line);

// ---- Headings ----
struct Heading {
  int level = 0;
  std::u16string text;
  bool operator==(const Heading&) const = default;
};
std::optional<Heading> heading(std::u16string_view trimmedLine);
std::u16string slug(std::u16string_view text);
// `<hL id="slug">inline</hL>\n`; `attributes` goes after the id.
void appendHeading(std::u16string& out, int level, std::u16string_view text, std::u16string_view attributes,
                   bool annotate);

// ---- Fenced blocks and display math ----
// Display math opened at `start` (its trimmed line starts with "$$"); returns the line after it.
std::size_t appendDisplayMath(std::u16string& out, Lines lines, std::size_t start);
// The block opened at `start` by `fence` ("```" or "~~~"): code, math or a design block; returns
// the line after its closing line, or the number of lines when it is never closed.
std::size_t appendFence(std::u16string& out, Lines lines, std::size_t start, std::u16string_view fence,
                        LineMap map);
// The block a fence with `info` makes when it is maths or a design block (`body`: its lines; with a
// map, (*map)[start] is the fence's line); false, appending nothing, for code.
bool appendVerbatimBlock(std::u16string& out, std::u16string_view info, Lines body, LineMap map, std::size_t start);

// ---- Quotes and callouts ----
struct CalloutHeader {
  std::u16string kind;     // lower case
  std::u16string title;    // written title, or the default one
  std::u16string written;  // trimmed text after the marker; may be empty
  bool operator==(const CalloutHeader&) const = default;
};
std::optional<CalloutHeader> calloutHeader(std::u16string_view line);
// A callout's opening: its element and its title paragraph, `titleAttributes` (escaped, or empty)
// on the title; the callout's blocks follow, then kCalloutEnd.
void appendCalloutStart(std::u16string& out, const CalloutHeader& header, std::u16string_view titleAttributes,
                        bool annotate);
inline constexpr std::u16string_view kCalloutEnd = u"</div>\n";
// The quote or callout starting at `start`; returns the first line that does not start with ">".
std::size_t appendQuote(std::u16string& out, Lines lines, std::size_t start, LineMap map, int depth);

// ---- Lists ----
// A list-item line. Its content is left in place, a view into the line that listItem read: lists
// test many lines for items, and copying the content of each (a nested marker line holds all
// deeper levels) would cost per level.
struct ListItem {
  int indent = 0;
  bool ordered = false;
  long start = 1;
  int contentOffset = 0;
  std::u16string_view content;
  bool operator==(const ListItem&) const = default;
};
std::optional<ListItem> listItem(std::u16string_view line);
// The box of a task item, "[ ]", "[x]" or "[X]" and the white space after it: the match of
// kTaskBoxPattern, read by hand. Its length, or nullopt when the item text has none.
inline constexpr std::u16string_view kTaskBoxPattern = u"^\\[([ xX])\\]\\s+";
std::optional<std::size_t> taskBox(std::u16string_view itemText);
// What the list pattern alone reads: listItem reads most lines by hand and must agree with this.
std::optional<ListItem> listItemByPattern(std::u16string_view line);
// listItem(line).has_value().
bool isListItem(std::u16string_view line);
int indentOf(std::u16string_view line);
BlockHtml renderList(Lines lines, std::size_t start, LineMap map);
// Appends the list that starts at `start`; returns the index of the first line after it.
std::size_t appendList(std::u16string& out, Lines lines, std::size_t start, LineMap map, int depth);

// ---- Tables ----
// True when the trimmed line is wholly matched by kTableSeparatorPattern (read by hand).
inline constexpr std::u16string_view kTableSeparatorPattern = u"^\\|?\\s*:?-+:?\\s*(\\|\\s*:?-+:?\\s*)*\\|?$";
bool isTableSeparator(std::u16string_view line);
std::vector<std::u16string> splitRow(std::u16string_view line);
BlockHtml renderTable(Lines lines, std::size_t start, LineMap map);
// Appends the table whose header is at `start`; returns the index of the first line after it.
std::size_t appendTable(std::u16string& out, Lines lines, std::size_t start, LineMap map);

// ---- Inline ----
// The HTML of one line of text; `annotate` adds data-md and contenteditable to atomic constructs.
std::u16string renderInline(std::u16string_view text, bool annotate);
// The same, appended to `out`.
void appendInline(std::u16string& out, std::u16string_view text, bool annotate);
// A code span's HTML: `<code>` and the content escaped, with a colour dot when it is only a colour.
void appendCodeSpan(std::u16string& out, std::u16string_view content);
// Inline maths: `<span class="CLASS"ATTRIBUTES>` + appendMaths of the content + `</span>`;
// `attributes` (already escaped, each with its leading space) may be empty.
void appendMathSpan(std::u16string& out, std::u16string_view content, std::u16string_view className,
                    std::u16string_view attributes);
// The inside of a maths element: the TeX typeset as MathML under a maths::Scope, else escaped.
void appendMaths(std::u16string& out, std::u16string_view tex, bool display);
// renderInline without its trigger-character shortcuts: every pass runs. The two must agree.
std::u16string renderInlineEveryPass(std::u16string_view text, bool annotate);
// A match's replacement, made from its groups (entry 0: the whole match; absent groups are empty).
using Transform = std::function<std::u16string(const std::vector<std::u16string_view>&)>;
// The text with every match of `pattern` (compiled once, kept in the process-wide cache) replaced
// by what `transform` makes of its groups (entry 0: the whole match; absent groups are empty).
std::u16string replace(std::u16string_view text, std::u16string_view pattern,
                       const std::function<std::u16string(const std::vector<std::u16string_view>&)>& transform);
// The same with a pattern already taken from the cache, for callers that keep it.
std::u16string replace(std::u16string_view text, const text::Regex& regex, const Transform& transform);
// The compiled pattern from the process-wide cache, compiled on first use; the reference stays valid
// for the life of the process and may be used from any thread.
const text::Regex& cachedRegex(std::u16string_view pattern);

}  // namespace MarkdownRenderer

}  // namespace tolvu
