// Renders every line of a Markdown file through the inline renderer alone and prints the HTML, one
// line per source line. It times the inline constructs without the block driver in front of them:
// a line that the driver would take for a block (a quote, a list item) still reaches the inline
// renderer here.
// Usage: inline_lines FILE
#include <cstdio>
#include <string>
#include <variant>

#include "markdown/renderer.h"
#include "preview/pipeline.h"
#include "text/strings.h"
#include "text/utf.h"

using namespace tolvu;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inline_lines FILE\n");
    return 2;
  }
  auto read = readWholeFile(argv[1]);
  if (auto* error = std::get_if<ReadError>(&read)) {
    std::fprintf(stderr, "inline_lines: cannot read %s: %s\n", error->path.c_str(), error->reason.c_str());
    return 1;
  }
  std::string out;
  for (const auto& line : documentLines(std::get<std::string>(read))) {
    text::appendUtf8(out, MarkdownRenderer::renderInline(text::trim(line), false));
    out += '\n';
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
