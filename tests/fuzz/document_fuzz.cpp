// The whole document: the page, and the body with source mapping and line numbers, whole, read in
// place and read a few lines at a time.
#include <cstdint>
#include <string_view>

#include "preview/pipeline.h"
#include "text/utf.h"

using namespace tolvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string html = renderPage(std::string(bytes), "fuzz.md");
  if (!html.ends_with("</article></body>\n</html>")) __builtin_trap();
  const auto lines = documentLines(bytes);
  const std::u16string mapped = renderBody(lines, RenderOptions{true, true});
  const std::u16string plain = renderBody(lines);
  // Mapping only adds attributes: a document that renders to nothing does so either way.
  if (plain.empty() != mapped.empty()) __builtin_trap();
  // Handing the body over block by block gives the same text as rendering it whole.
  std::string streamed;
  renderDocumentBody(std::string(bytes), RenderOptions{true, true}, [&](std::string_view piece) { streamed += piece; });
  if (streamed != text::toUtf8(mapped)) __builtin_trap();
  // Reading the caller's bytes in place gives the same text as reading a copy it hands over.
  std::string inPlace;
  renderDocumentBodyInPlace(bytes, RenderOptions{true, true}, [&](std::string_view piece) { inPlace += piece; });
  if (inPlace != streamed) __builtin_trap();
  // So does reading the document a few lines at a time: a block that reads past the window's end
  // is rendered again over a larger one, never cut short.
  using MarkdownRenderer::WindowSize;
  for (const WindowSize window : {WindowSize{1, 1 << 20}, WindowSize{2, 1 << 20}, WindowSize{3, 1 << 20},
                                WindowSize{1 << 20, 1}}) {
    std::string windowed;
    renderDocumentBody(std::string(bytes), RenderOptions{true, true}, [&](std::string_view piece) { windowed += piece; },
                       window);
    if (windowed != streamed) __builtin_trap();
  }
  std::string windowedPlain;
  renderDocumentBody(std::string(bytes), {}, [&](std::string_view piece) { windowedPlain += piece; }, WindowSize{1, 1});
  if (windowedPlain != text::toUtf8(plain)) __builtin_trap();
  return 0;
}
