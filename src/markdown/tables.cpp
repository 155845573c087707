// Pipe tables: a header row, a delimiter row that sets each column's alignment, then body rows
// until the first line without a pipe.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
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


// Short body rows are padded to the header's width, so a wide header over many one-cell rows would
// make output quadratic in the input. Past this many padding cells per table, rows keep only the
// cells they have.
constexpr std::size_t kMaxPaddingCells = 65536;

constexpr char16_t kEscapedPipe = u'\u001F';

// The style of each alignment; a column keeps the index of its own.
constexpr std::array<std::u16string_view, 4> kAlignments{
    u"", u" style=\"text-align:left\"", u" style=\"text-align:right\"", u" style=\"text-align:center\""};

std::uint8_t alignmentOf(std::u16string_view delimiter) {
  const bool left = text::hasPrefix(delimiter, u":");
  const bool right = text::hasSuffix(delimiter, u":");
  if (left && right) return 3;
  if (left) return 1;
  if (right) return 2;
  return 0;
}

// A row's cells, as splitRow gives them, held as views into the row's own text (in which escaped
// pipes stand bare again), so that a row of many cells costs a view for each. The views point into
// `text`, so a Row is filled in place and never moved.
struct Row {
  std::u16string text;
  std::vector<std::u16string_view> cells;
};

void splitInto(Row& row, std::u16string_view line) {
  // An escaped pipe is parked on a control character so that it cannot split, then put back bare.
  const std::u16string_view trimmed = text::trim(line);
  const bool escapes = text::findUnit(trimmed, 0, u'\\') < trimmed.size();
  if (escapes) row.text = text::replaceAll(trimmed, u"\\|", std::u16string(1, kEscapedPipe));
  else row.text.assign(trimmed);
  row.cells.clear();
  std::u16string_view rest = row.text;
  if (text::hasPrefix(rest, u"|")) rest.remove_prefix(1);
  if (text::hasSuffix(rest, u"|")) rest.remove_suffix(1);
  std::size_t from = 0;
  while (true) {
    const std::size_t pipe = text::findUnit(rest, from, u'|');
    row.cells.push_back(text::trim(rest.substr(from, pipe - from)));
    if (pipe == rest.size()) break;
    from = pipe + 1;
  }
  // The views see the same units. (A U+001F of the source's own is shown as "|" too.)
  if (text::findUnit(row.text, 0, kEscapedPipe) < row.text.size())
    std::replace(row.text.begin(), row.text.end(), kEscapedPipe, u'|');
}

void appendCell(std::u16string& out, std::u16string_view tag, std::u16string_view alignment,
                std::u16string_view cell, const std::optional<int>& sourceLine, std::size_t column) {
  out += u'<';
  out += tag;
  out += alignment;
  if (sourceLine) {
    out += source(*sourceLine, Lines(&cell, 1));
    out += u" data-cell=\""sv;
    text::appendDecimal(out, static_cast<std::int64_t>(column));
    out += u'"';
  }
  out += u'>';
  appendInline(out, cell, sourceLine.has_value());
  out += u"</"sv;
  out += tag;
  out += u'>';
  // Empty cells offer nothing inline, and a row of thousands of them with their source marks is
  // many times its line: the row goes out while it is made.
  StreamedOutput::offer(out);
}

}  // namespace

bool isTableSeparator(std::u16string_view line) {
  const std::u16string_view t = text::trim(line);
  // One pass of the pattern's only reading: an optional "|", then cells of white space, an
  // optional ":", dashes, an optional ":" and white space, each but the first after a "|", and an
  // optional "|" at the end. White space is never a surrogate, so units can be tested one by one.
  const auto isSpace = [](char16_t c) { return text::isPatternSpace(c); };
  std::size_t i = 0;
  if (i < t.size() && t[i] == u'|') ++i;
  for (;;) {
    while (i < t.size() && isSpace(t[i])) ++i;
    if (i < t.size() && t[i] == u':') ++i;
    const std::size_t dashes = i;
    while (i < t.size() && t[i] == u'-') ++i;
    if (i == dashes) return false;
    if (i < t.size() && t[i] == u':') ++i;
    while (i < t.size() && isSpace(t[i])) ++i;
    if (i == t.size()) return true;
    if (t[i] != u'|') return false;
    if (++i == t.size()) return true;
  }
}

std::vector<std::u16string> splitRow(std::u16string_view line) {
  Row row;
  splitInto(row, line);
  return std::vector<std::u16string>(row.cells.begin(), row.cells.end());
}

std::size_t appendTable(std::u16string& out, Lines lines, std::size_t start, LineMap map) {
  if (start + 1 >= lines.size()) return start + 1;
  Row header;
  splitInto(header, lines[start]);
  std::vector<std::uint8_t> alignments;
  {
    Row delimiters;
    splitInto(delimiters, lines[start + 1]);
    alignments.reserve(delimiters.cells.size());
    for (const std::u16string_view delimiter : delimiters.cells) alignments.push_back(alignmentOf(delimiter));
  }
  const auto alignment = [&](std::size_t column) {
    return column < alignments.size() ? kAlignments[alignments[column]] : std::u16string_view();
  };
  const auto sourceLine = [&](std::size_t index) { return map ? std::optional<int>((*map)[index]) : std::nullopt; };

  out += u"<table>\n<thead><tr>"sv;
  for (std::size_t column = 0; column < header.cells.size(); ++column)
    appendCell(out, u"th", alignment(column), header.cells[column], sourceLine(start), column);
  out += u"</tr></thead>\n<tbody>\n"sv;

  std::size_t padding = kMaxPaddingCells;
  std::size_t i = start + 2;
  Row row;
  for (; i < lines.size() && text::findUnit(lines[i], 0, u'|') < lines[i].size(); ++i) {
    splitInto(row, lines[i]);
    const std::vector<std::u16string_view>& cells = row.cells;
    out += u"<tr>"sv;
    for (std::size_t column = 0; column < header.cells.size(); ++column) {
      if (column < cells.size()) {
        appendCell(out, u"td", alignment(column), cells[column], sourceLine(i), column);
      } else {
        if (padding == 0) break;
        --padding;
        out += u"<td"sv;
        out += alignment(column);
        out += u"></td>"sv;
      }
    }
    out += u"</tr>\n"sv;
  }
  out += u"</tbody>\n</table>\n"sv;
  return i;
}

BlockHtml renderTable(Lines lines, std::size_t start, LineMap map) {
  BlockHtml result;
  result.next = appendTable(result.html, lines, start, map);
  return result;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
