// PENDING: stand-ins until the design blocks land (each renders its body as a code block);
// deleted by that change.
#include "design/design_blocks.h"
#include "text/html.h"

namespace DesignBlocks {
namespace {
std::u16string asCode(std::span<const std::u16string> lines) {
  std::u16string out = u"<pre><code>";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += u'\n';
    text::appendEscaped(out, lines[i]);
  }
  return out + u"</code></pre>\n";
}
}  // namespace

std::u16string palette(std::span<const std::u16string> lines) { return asCode(lines); }
std::u16string contrast(std::span<const std::u16string> lines) { return asCode(lines); }
std::u16string scale(std::span<const std::u16string> lines) { return asCode(lines); }

}  // namespace DesignBlocks
