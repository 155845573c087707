// Placeholder driver until the block renderer lands: every non-blank line is an escaped paragraph.
#include "markdown/renderer.h"
#include "text/html.h"
#include "text/strings.h"

namespace MarkdownRenderer {

std::u16string renderBlocks(Lines lines, bool, bool, LineMap) {
  std::u16string out;
  for (const auto& line : lines) {
    if (text::trim(line).empty()) continue;
    out += u"<p>";
    text::appendEscaped(out, text::trim(line));
    out += u"</p>\n";
  }
  return out;
}

}  // namespace MarkdownRenderer
