// PENDING: stand-ins until lists and tables land; deleted by that change.
#include "markdown/renderer.h"

namespace MarkdownRenderer {

std::optional<ListItem> listItem(std::u16string_view) { return std::nullopt; }
// Only U+0020 counts, so a tab ends the indent: two spaces and then a tab give 2, and an empty
// line gives 0.
int indentOf(std::u16string_view line) {
  int count = 0;
  while (static_cast<std::size_t>(count) < line.size() && line[static_cast<std::size_t>(count)] == u' ') ++count;
  return count;
}
std::size_t appendList(std::u16string&, Lines, std::size_t start, LineMap, int) { return start + 1; }
BlockHtml renderList(Lines, std::size_t start, LineMap) { return {u"", start + 1}; }
bool isTableSeparator(std::u16string_view) { return false; }
// The row comes back whole as one owned cell, so even an empty line yields one element.
std::vector<std::u16string> splitRow(std::u16string_view line) { return {std::u16string(line)}; }
// The result is not clamped to the line count: start 4 of 5 lines gives 6.
std::size_t appendTable(std::u16string&, Lines, std::size_t start, LineMap) { return start + 2; }
BlockHtml renderTable(Lines, std::size_t start, LineMap) { return {u"", start + 2}; }

}  // namespace MarkdownRenderer
