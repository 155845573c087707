// Times the inline renderer on long hostile lines: openers that never close, long delimiter runs.
// Prints, per kind of line, the median time at each size and the ratio of each time to the one
// before; linear matching keeps that ratio near the size ratio.
//
// Usage: tolvu_hostile_lines [UNITS...] [--runs N] [--budget SECONDS] [--only NAME]
//        tolvu_hostile_lines --ordinary [LINES]
// Sizes are UTF-16 units (default 262144 524288 1048576). A kind whose run exceeds the budget
// (default 10 s) is not timed at larger sizes. --ordinary times short lines of ordinary prose
// with a few constructs instead (default 200000 lines), the cost that every document pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/renderer.h"
#include "text/utf.h"

using namespace tolvu;

namespace {

struct Kind {
  const char* name;
  std::u16string unit;  // repeated to fill the line
  std::u16string head = {};  // starts the line, so that a pass whose pattern needs it runs
};

std::vector<Kind> kinds() {
  return {
      {"backticks", u"`"},
      {"backtick-runs", u"``a```b`"},
      {"dollars", u"$"},
      {"double-dollars", u"$$a "},
      {"inline-math-openers", u"$a "},
      {"autolink-openers", u"<http://"},
      {"bare-addresses", u"http://."},
      {"image-openers", u"![a]("},
      {"link-openers", u"[a](b"},
      {"brackets", u"[", u"[a](x) "},
      {"image-brackets", u"![a", u"![a](x) "},
      {"link-titles", u"[a](b \"t"},
      {"strong-asterisks", u"**a "},
      {"strong-underscores", u"__a "},
      {"emphasis-asterisks", u"*a "},
      {"emphasis-underscores", u"_a "},
      {"strikethrough", u"~~a "},
      {"asterisks", u"*"},
      {"underscores", u"_"},
      {"mixed", u"**a __b *c _d ~~e `f $g $$h [i](j ![k]( <http://l "},
  };
}

std::u16string line(const Kind& kind, std::size_t units) {
  std::u16string out;
  out.reserve(units + kind.unit.size());
  out += kind.head;
  while (out.size() < units) out += kind.unit;
  out.resize(units);
  return out;
}

double secondsToRender(const std::u16string& text) {
  const auto start = std::chrono::steady_clock::now();
  const std::u16string html = MarkdownRenderer::renderInline(text, false);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (html.empty()) std::puts("(empty)");  // keeps the call from being optimised away
  return elapsed.count();
}

// Median time per line over a few passes of ordinary lines.
int timeOrdinaryLines(std::size_t count) {
  const std::u16string lines[] = {
      u"The quick brown fox jumps over the lazy dog, and then it runs back again to the start.",
      u"Use *emphasis* and **strong** words, `code`, a [link](https://example.com) and ~~that~~.",
      u"See https://example.com/path?query=1 for details; snake_case_names stay as they are.",
      u"Prices like $5 and $6 are no math, but $x^2$ is; <https://a.b> is an autolink.",
      u"An image ![alt](img.png \"Title\") and an escaped \\*star\\* close the line."};
  std::vector<double> perLine;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += MarkdownRenderer::renderInline(lines[i % 5], false).size();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    perLine.push_back(elapsed.count() / static_cast<double>(count) * 1e9);
    if (total == 0) std::puts("(empty)");
  }
  std::sort(perLine.begin(), perLine.end());
  std::printf("ordinary lines: %.0f ns per line (median of 5 passes of %zu lines)\n", perLine[2], count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--ordinary")
    return timeOrdinaryLines(argc >= 3 ? static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)) : 200000);
  std::vector<std::size_t> sizes;
  int runs = 3;
  double budget = 10;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (arg == "--budget" && i + 1 < argc) budget = std::atof(argv[++i]);
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
  }
  if (sizes.empty()) sizes = {262144, 524288, 1048576};
  for (const Kind& kind : kinds()) {
    if (!only.empty() && only != kind.name) continue;
    std::printf("%-22s", kind.name);
    double previous = 0;
    for (const std::size_t size : sizes) {
      const std::u16string text = line(kind, size);
      std::vector<double> times;
      for (int run = 0; run < runs; ++run) {
        times.push_back(secondsToRender(text));
        if (times.back() > budget) break;
      }
      std::sort(times.begin(), times.end());
      const double median = times[times.size() / 2];
      if (previous > 0) std::printf("  %8zu: %9.4f s (x%.2f)", size, median, median / previous);
      else std::printf("  %8zu: %9.4f s        ", size, median);
      std::fflush(stdout);
      previous = median;
      if (median > budget) break;
    }
    std::printf("\n");
  }
  return 0;
}
