// The diagram parsers and their drawings, on any source: exactly one of a drawing and a problem;
// a problem is one line; a drawing is one <svg> element whose markup closes, with nothing in it
// that runs or reads as raw text, and every text escaped; drawing the same source twice gives the
// same SVG. The first byte picks a kind's first line, so that every parser sees the rest.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../gfm/html_safety.h"
#include "../gfm/html_shape.h"
#include "diagrams/diagrams.h"

namespace {

[[noreturn]] void failed(const char* property, std::string_view detail) {
  std::fprintf(stderr, "diagrams_fuzz: %s: %.*s\n", property, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

constexpr std::array<std::string_view, 9> kHeads{"",
                                                 "graph TD\n",
                                                 "flowchart LR\n",
                                                 "graph BT\n",
                                                 "sequenceDiagram\n",
                                                 "stateDiagram-v2\n",
                                                 "pie showData\n",
                                                 "flowchart RL\n",
                                                 "classDiagram\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string source =
      std::string(kHeads[data[0] % kHeads.size()]) + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  const tolvu::diagrams::Drawing drawing = tolvu::diagrams::draw(source);
  if (drawing.svg.empty() == drawing.problem.empty()) failed("not exactly one of a drawing and a problem", source);
  if (!drawing.problem.empty()) {
    if (drawing.problem.find('\n') != std::string::npos) failed("a problem of more than one line", drawing.problem);
    return 0;
  }
  const std::string& svg = drawing.svg;
  if (!svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"") || !svg.ends_with("</svg>") ||
      svg.find("<svg", 1) != std::string::npos)
    failed("not one svg element", svg.substr(0, 200));
  if (const auto fault = html_shape::unclosedMarkup(svg)) failed("markup left open", *fault);
  if (const auto problems = html_safety::bodyProblems(svg); !problems.empty())
    failed("the drawing runs or reads as raw text", problems.front());
  if (const auto difference = html_shape::misbuiltTree(svg)) failed("not the tree a browser builds", *difference);
  if (tolvu::diagrams::draw(source).svg != svg) failed("two drawings differ", source);
  return 0;
}
