// One line through the inline renderer, plain and annotated; the trigger-character shortcuts must
// give what running every pass gives.
#include <cstdint>
#include <string_view>

#include "markdown/renderer.h"
#include "text/utf.h"

using namespace tolvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string line = text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::u16string plain = MarkdownRenderer::renderInline(line, false);
  const std::u16string annotated = MarkdownRenderer::renderInline(line, true);
  if (plain.find(u"contenteditable") != std::u16string::npos &&
      line.find(u"contenteditable") == std::u16string::npos)
    __builtin_trap();  // annotation only when asked for
  if (annotated.size() < plain.size()) __builtin_trap();
  if (plain != MarkdownRenderer::renderInlineEveryPass(line, false)) __builtin_trap();
  if (annotated != MarkdownRenderer::renderInlineEveryPass(line, true)) __builtin_trap();
  return 0;
}
