// Bullet, numbered and task lists. A list only collects its items' lines; whatever an item holds,
// nested lists included, is rendered by handing those lines back to the block driver.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "markdown/renderer.h"
#include "text/numbers.h"
#include "text/pattern_classes.h"
#include "text/strings.h"
#include "text/units.h"

namespace tolvu {

namespace MarkdownRenderer {

using namespace std::string_view_literals;

namespace {

constinit const text::FixedPattern kListPattern(u"^( *)([-*+]|(\\d{1,9})[.)])( +|$)(.*)$");

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The code point at `at`; an unpaired surrogate stands for itself.
char32_t codePointAt(std::u16string_view line, std::size_t at) {
  const char16_t c = line[at];
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < line.size() && line[at + 1] >= 0xDC00 && line[at + 1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(line[at + 1]) - 0xDC00);
  return c;
}

enum class Verdict { item, none, ask };

// True when a unit from `from` on is a line terminator or a surrogate. Item lines are mostly ASCII
// text, so eight units at a time are first asked whether any may be one (a unit from LF to CR, or
// any from U+0085 up).
bool holdsBreakOrSurrogate(std::u16string_view line, std::size_t from) {
  for (std::size_t k = text::nextMaybeBreak(line, from, line.size()); k < line.size(); ++k)
    if (text::isLineTerminator(line[k]) || (line[k] & 0xF800) == 0xD800) return true;
  return false;
}

// The list pattern's verdict, found by hand when the line is plain: its marker is ASCII and
// nothing after the indentation is a line terminator or a surrogate. Every list level reads each
// of its lines, so a deep list would otherwise run the pattern service on every line per level.
// Lines that are not plain get `ask`, for the pattern itself.
Verdict plainItem(std::u16string_view line, std::size_t first, ListItem& item) {
  if (holdsBreakOrSurrogate(line, first)) return Verdict::ask;
  std::size_t at = first;
  if (isAsciiDigit(line[at])) {
    while (at < line.size() && isAsciiDigit(line[at])) ++at;
    if (at - first > 9) return Verdict::none;  // \d{1,9} then "." or ")": never after ten digits
    if (at == line.size()) return Verdict::none;
    if (line[at] >= 0x80) return Verdict::ask;  // maybe a digit of another script
    if (line[at] != u'.' && line[at] != u')') return Verdict::none;
    item.ordered = true;
    item.start = static_cast<long>(*text::parseInteger(line.substr(first, at - first)));
  }
  ++at;  // the bullet, or the "." or ")" after the number
  std::size_t spaces = at;
  while (spaces < line.size() && line[spaces] == u' ') ++spaces;
  // "( +|$)": spaces, or the end of the line right after the marker.
  if (spaces == at && at < line.size()) return Verdict::none;
  item.indent = static_cast<int>(first);
  item.contentOffset = static_cast<int>(at + std::clamp<std::size_t>(spaces - at, 1, 4));
  item.content = line.substr(spaces);
  return Verdict::item;
}

// The item as the list pattern reads it, thematic breaks included.
std::optional<ListItem> itemByPattern(std::u16string_view line) {
  const auto match = kListPattern->firstMatch(line);
  if (!match) return std::nullopt;
  ListItem item;
  item.indent = static_cast<int>(match->group(1).size());
  if (const auto number = text::parseInteger(match->group(3)); number && match->range(3)) {
    item.ordered = true;
    item.start = static_cast<long>(*number);
  }
  const std::u16string_view markerText = match->group(2);
  const bool asciiMarker = std::all_of(markerText.begin(), markerText.end(), [](char16_t c) { return c < 0x80; });
  const auto markerLength = asciiMarker ? markerText.size() : text::characterCount(markerText);
  const auto spaces = std::clamp<std::size_t>(match->group(4).size(), 1, 4);
  item.contentOffset = item.indent + static_cast<int>(markerLength + spaces);
  item.content = match->group(5);
  return item;
}

}  // namespace

std::optional<ListItem> listItem(std::u16string_view line) {
  // Only "-", "*", "+" or a digit can follow the indentation; a non-ASCII unit may be a digit of
  // another script, which the pattern's \d admits.
  std::size_t first = 0;
  while (first < line.size() && line[first] == u' ') ++first;
  if (first == line.size()) return std::nullopt;
  const char16_t marker = line[first];
  if (marker < 0x80 && marker != u'-' && marker != u'*' && marker != u'+' && !isAsciiDigit(marker)) return std::nullopt;
  if (marker >= 0x80 && !text::isPatternDigit(codePointAt(line, first))) return std::nullopt;

  ListItem item;
  const Verdict verdict = marker < 0x80 ? plainItem(line, first, item) : Verdict::ask;
  if (verdict == Verdict::none) return std::nullopt;
  if (verdict == Verdict::ask) {
    const auto read = itemByPattern(line);
    if (!read) return std::nullopt;
    item = *read;
  }
  // "* * *" and "- - -" are thematic breaks, never items holding nested empty lists. The trimmed
  // line starts with the marker, so only "-" and "*" can make one.
  if ((marker == u'-' || marker == u'*') && isRule(text::trim(line))) return std::nullopt;
  return item;
}

namespace {

// The items' lines end to end and, with a map, the document line of each: one list of lines per
// list, not one per item.
class ListCollector {
 public:
  // One item: its lines and their document lines (empty without a map).
  struct Item {
    std::span<std::u16string_view> lines;
    std::span<const int> numbers;
  };

  explicit ListCollector(LineMap map) : map_(map) {}

  void startItem(std::u16string_view firstLine, std::size_t index) {
    starts_.push_back(lines_.size());
    add(firstLine, index);
  }
  void add(std::u16string_view line, std::size_t index) {
    lines_.push_back(line);
    if (map_) numbers_.push_back((*map_)[index]);
  }
  std::size_t itemCount() const { return starts_.size(); }
  Item item(std::size_t k) {
    const std::size_t start = starts_[k];
    const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : lines_.size();
    const std::span<const int> numbers = map_ ? std::span<const int>(numbers_).subspan(start, end - start)
                                              : std::span<const int>();
    return {std::span(lines_).subspan(start, end - start), numbers};
  }

 private:
  LineMap map_;
  std::vector<std::u16string_view> lines_;
  std::vector<int> numbers_;
  std::vector<std::size_t> starts_;  // where each item's lines start
};

void appendCheckbox(std::u16string& out, bool checked, const LineMap& itemMap) {
  out += u"<input type=\"checkbox\""sv;
  if (itemMap) {
    out += u" data-task=\""sv;
    text::appendDecimal(out, itemMap->front());
    out += u'"';
  } else {
    out += u" disabled"sv;
  }
  if (checked) out += u" checked"sv;
  out += u'>';
}

void appendItem(std::u16string& out, ListCollector::Item item, bool tight, bool mapped, int depth) {
  auto& lines = item.lines;
  auto& numbers = item.numbers;
  while (!lines.empty() && lines.back().empty()) {
    lines = lines.first(lines.size() - 1);
    if (mapped) numbers = numbers.first(numbers.size() - 1);
  }
  bool task = false;
  bool checked = false;
  if (!lines.empty() && !lines.front().empty() && lines.front().front() == u'[') {
    if (const auto box = taskBox(lines.front())) {
      task = true;
      checked = lines.front()[1] != u' ';
      lines.front().remove_prefix(*box);
    }
  }
  const LineMap itemMap = mapped ? LineMap(std::span<const int>(numbers)) : std::nullopt;
  out += task ? u"<li class=\"task\">" : u"<li>";
  // The box goes in after the content is rendered, so none of the content may go out before.
  std::optional<HeldOutput> held;
  if (task) held.emplace();
  const std::size_t content = out.size();
  appendBlocks(out, Lines(lines), {.tight = tight, .lineNumbers = false, .map = itemMap, .depth = depth + 1});
  if (task) {
    // In a loose list the text sits in a paragraph; the box goes inside it, on the text's line.
    std::size_t at = content;
    const std::u16string_view rendered = std::u16string_view(out).substr(content);
    if (rendered.starts_with(u"<p>") || rendered.starts_with(u"<p ")) {
      if (const std::size_t close = out.find(u'>', content); close != std::u16string::npos) at = close + 1;
    }
    std::u16string box;
    appendCheckbox(box, checked, itemMap);
    out.insert(at, box);
  }
  out += u"</li>\n"sv;
}

}  // namespace

bool isListItem(std::u16string_view line) { return listItem(line).has_value(); }

std::optional<ListItem> listItemByPattern(std::u16string_view line) {
  auto item = itemByPattern(line);
  if (item && isRule(text::trim(line))) return std::nullopt;
  return item;
}

int indentOf(std::u16string_view line) {
  std::size_t count = 0;
  while (count < line.size() && line[count] == u' ') ++count;
  // A space that carries a combining mark is another character, not indentation.
  while (count > 0 && count < line.size() && line[count] >= 0x80 && !text::isCharacterBoundary(line, count)) --count;
  return static_cast<int>(count);
}

std::size_t appendList(std::u16string& out, Lines lines, std::size_t start, LineMap map, int depth) {
  if (start >= lines.size()) return start + 1;
  const auto first = listItem(lines[start]);
  if (!first) return start + 1;

  const std::size_t n = lines.size();
  const int base = first->indent;
  const bool ordered = first->ordered;
  int offset = first->contentOffset;
  bool blank = false;
  bool tight = true;
  ListCollector collector(map);
  collector.startItem(first->content, start);

  std::size_t i = start + 1;
  while (i < n) {
    const std::u16string_view line = lines[i];
    if (isBlankLine(line)) {
      // The whole run of blank lines shares one look-ahead and one verdict.
      std::size_t next = i + 1;
      while (next < n && isBlankLine(lines[next])) ++next;
      if (next == n) break;
      const auto following = listItem(lines[next]);
      const bool ends = following && following->indent < offset
                            ? following->ordered != ordered || following->indent < base
                            : indentOf(lines[next]) <= base;
      if (ends) break;
      for (; i < next; ++i) collector.add(std::u16string_view(), i);
      blank = true;
      continue;
    }
    if (const auto item = listItem(line); item && item->indent < offset) {
      if (item->ordered != ordered || item->indent < base) break;
      if (blank) tight = false;
      collector.startItem(item->content, i);
      offset = item->contentOffset;
      blank = false;
      ++i;
      continue;
    }
    if (const int indent = indentOf(line); indent > base) {
      collector.add(line.substr(static_cast<std::size_t>(std::min(indent, offset))), i);
      if (blank) tight = false;
      ++i;
      continue;
    }
    if (blank || startsBlock(line)) break;
    collector.add(text::trim(line), i);  // a lazy continuation
    ++i;
  }

  if (ordered) {
    out += u"<ol"sv;
    if (first->start != 1) {
      out += u" start=\""sv;
      text::appendDecimal(out, first->start);
      out += u'"';
    }
    out += u">\n"sv;
  } else {
    out += u"<ul>\n"sv;
  }
  for (std::size_t k = 0; k < collector.itemCount(); ++k)
    appendItem(out, collector.item(k), tight, map.has_value(), depth);
  out += ordered ? u"</ol>\n" : u"</ul>\n";
  return i;
}

BlockHtml renderList(Lines lines, std::size_t start, LineMap map) {
  BlockHtml result;
  result.next = appendList(result.html, lines, start, map, 0);
  return result;
}

std::optional<std::size_t> taskBox(std::u16string_view itemText) {
  if (itemText.size() < 4 || itemText[0] != u'[' || itemText[2] != u']') return std::nullopt;
  if (itemText[1] != u' ' && itemText[1] != u'x' && itemText[1] != u'X') return std::nullopt;
  // White space is never a surrogate, so the run can be read unit by unit.
  std::size_t end = 3;
  while (end < itemText.size() && text::isPatternSpace(itemText[end])) ++end;
  if (end == 3) return std::nullopt;
  return end;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
