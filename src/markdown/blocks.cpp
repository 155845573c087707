// PENDING: placeholder driver until the block renderer lands: every non-blank line is an escaped
// paragraph. Replaced by the real driver.
#include "markdown/renderer.h"
#include "text/html.h"
#include "text/strings.h"

namespace MarkdownRenderer {

void appendBlocks(std::u16string& out, Lines lines, bool, bool, LineMap, int) {
  for (const auto& line : lines) {
    if (text::trim(line).empty()) continue;
    out += u"<p>";
    text::appendEscaped(out, text::trim(line));
    out += u"</p>\n";
  }
}

std::u16string renderBlocks(Lines lines, bool tight, bool lineNumbers, LineMap map) {
  std::u16string out;
  appendBlocks(out, lines, tight, lineNumbers, map, 0);
  return out;
}

bool startsBlock(std::u16string_view) { return false; }

}  // namespace MarkdownRenderer
