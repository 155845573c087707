// The designers' blocks on arbitrary lines: each block keeps its frame.
#include <cstdint>
#include <string_view>

#include "design/design_blocks.h"
#include "markdown/renderer.h"
#include "preview/pipeline.h"

using namespace tolvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = documentLines(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto labelHtml = [](std::u16string_view text) { return MarkdownRenderer::renderInline(text, false); };
  // The same lines go to all three blocks, so each also meets input written for another.
  const std::u16string palette = DesignBlocks::palette(lines, labelHtml);
  const std::u16string contrast = DesignBlocks::contrast(lines, labelHtml);
  const std::u16string scale = DesignBlocks::scale(lines, labelHtml);
  // An empty result traps as well, since it cannot start with "<": even input with no usable line
  // must give markup that ends in a newline.
  for (const std::u16string* html : {&palette, &contrast, &scale})
    if (!html->starts_with(u"<") || !html->ends_with(u"\n")) __builtin_trap();
  return 0;
}
