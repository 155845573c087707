// Pipe tables: a header row, a delimiter row that sets each column's alignment, then body rows
// until the first line without a pipe.
#include <algorithm>

#include "markdown/renderer.h"
#include "text/numbers.h"
#include "text/pattern_classes.h"
#include "text/strings.h"

namespace MarkdownRenderer {

namespace {


// Short body rows are padded to the header's width, so a wide header over many one-cell rows would
// make output quadratic in the input. Past this many padding cells per table, rows keep only the
// cells they have.
constexpr std::size_t kMaxPaddingCells = 65536;

constexpr char16_t kEscapedPipe = u'\u001F';

std::u16string_view alignmentOf(std::u16string_view delimiter) {
  const bool left = text::hasPrefix(delimiter, u":");
  const bool right = text::hasSuffix(delimiter, u":");
  if (left && right) return u" style=\"text-align:center\"";
  if (left) return u" style=\"text-align:left\"";
  if (right) return u" style=\"text-align:right\"";
  return u"";
}

void appendCell(std::u16string& out, std::u16string_view tag, std::u16string_view alignment,
                const std::u16string& cell, const std::optional<int>& sourceLine, std::size_t column) {
  out += u'<';
  out += tag;
  out += alignment;
  if (sourceLine) {
    const std::u16string_view cellText = cell;
    out += source(*sourceLine, Lines(&cellText, 1));
    out += u" data-cell=\"";
    text::appendDecimal(out, static_cast<std::int64_t>(column));
    out += u'"';
  }
  out += u'>';
  appendInline(out, cell, sourceLine.has_value());
  out += u"</";
  out += tag;
  out += u'>';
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
  // An escaped pipe is parked on a control character so that it cannot split, then put back bare.
  const std::u16string parked = text::replaceAll(text::trim(line), u"\\|", std::u16string(1, kEscapedPipe));
  std::u16string_view row = parked;
  if (text::hasPrefix(row, u"|")) row.remove_prefix(1);
  if (text::hasSuffix(row, u"|")) row.remove_suffix(1);
  std::vector<std::u16string> cells;
  std::size_t from = 0;
  while (true) {
    const std::size_t pipe = row.find(u'|', from);
    std::u16string cell(text::trim(row.substr(from, pipe == std::u16string_view::npos ? pipe : pipe - from)));
    std::replace(cell.begin(), cell.end(), kEscapedPipe, u'|');
    cells.push_back(std::move(cell));
    if (pipe == std::u16string_view::npos) break;
    from = pipe + 1;
  }
  return cells;
}

std::size_t appendTable(std::u16string& out, Lines lines, std::size_t start, LineMap map) {
  if (start + 1 >= lines.size()) return start + 1;
  const std::vector<std::u16string> header = splitRow(lines[start]);
  std::vector<std::u16string_view> alignments;
  for (const std::u16string& delimiter : splitRow(lines[start + 1])) alignments.push_back(alignmentOf(delimiter));
  const auto alignment = [&](std::size_t column) {
    return column < alignments.size() ? alignments[column] : std::u16string_view();
  };
  const auto sourceLine = [&](std::size_t index) { return map ? std::optional<int>((*map)[index]) : std::nullopt; };

  out += u"<table>\n<thead><tr>";
  for (std::size_t column = 0; column < header.size(); ++column)
    appendCell(out, u"th", alignment(column), header[column], sourceLine(start), column);
  out += u"</tr></thead>\n<tbody>\n";

  std::size_t padding = kMaxPaddingCells;
  std::size_t i = start + 2;
  for (; i < lines.size() && lines[i].find(u'|') != std::u16string::npos; ++i) {
    const std::vector<std::u16string> cells = splitRow(lines[i]);
    out += u"<tr>";
    for (std::size_t column = 0; column < header.size(); ++column) {
      if (column < cells.size()) {
        appendCell(out, u"td", alignment(column), cells[column], sourceLine(i), column);
      } else {
        if (padding == 0) break;
        --padding;
        out += u"<td";
        out += alignment(column);
        out += u"></td>";
      }
    }
    out += u"</tr>\n";
  }
  out += u"</tbody>\n</table>\n";
  return i;
}

BlockHtml renderTable(Lines lines, std::size_t start, LineMap map) {
  BlockHtml result;
  result.next = appendTable(result.html, lines, start, map);
  return result;
}

}  // namespace MarkdownRenderer
