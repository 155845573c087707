// In-process throughput of the C API against md4c's md_html: each benchmark renders every given
// file once per iteration, one call per document, into a buffer made ready beforehand, so that
// neither pays for starting a process, reading files or growing its output. md4c's flags are those of
// bench/md4c_driver.c: GitHub's tables, strike-through, task lists and bare addresses, and $ maths.
// The GitHub dialect has its own peer: cmark-gfm's library (the copy in third_party/ that the
// dialect runs) parsing and rendering with the six extensions of the `cmark-gfm` program's runs in
// bench/peers.sh (table, strikethrough, autolink, tagfilter, tasklist, footnotes).
// Usage: capi_throughput [--benchmark_...] FILE...
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <md4c-html.h>
#include <tolvu/tolvu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> documents;

void collect(const char* data, size_t size, void* userdata) { static_cast<std::string*>(userdata)->append(data, size); }

void collectMd4c(const MD_CHAR* data, MD_SIZE size, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size);
}

// The buffer the HTML is collected into, made large enough for any document's HTML and touched
// before the clock runs, so that neither library pays for growing it or for its first page faults.
std::string outputBuffer() {
  std::size_t largest = 0;
  for (const std::string& document : documents) largest = std::max(largest, document.size());
  std::string html(4 * largest + (std::size_t{1} << 20), ' ');
  html.clear();
  return html;
}

std::int64_t totalBytes() {
  std::int64_t bytes = 0;
  for (const std::string& document : documents) bytes += static_cast<std::int64_t>(document.size());
  return bytes;
}

void tolvu(benchmark::State& state, unsigned flags) {
  std::string html = outputBuffer();
  for (auto _ : state) {
    for (const std::string& document : documents) {
      html.clear();
      if (tolvu_render_html(document.data(), document.size(), flags, collect, &html) != TOLVU_OK)
        state.SkipWithError("tolvu_render_html failed");
      benchmark::DoNotOptimize(html.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}

void md4c(benchmark::State& state) {
  constexpr unsigned flags = MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;
  std::string html = outputBuffer();
  for (auto _ : state) {
    for (const std::string& document : documents) {
      html.clear();
      if (md_html(document.data(), static_cast<MD_SIZE>(document.size()), collectMd4c, &html, flags, 0) != 0)
        state.SkipWithError("md_html failed");
      benchmark::DoNotOptimize(html.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}

// cmark-gfm's HTML of each document, as its library gives it: a string of its own, freed here.
void cmarkGfm(benchmark::State& state) {
  cmark_gfm_core_extensions_ensure_registered();
  constexpr int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES;
  for (auto _ : state) {
    for (const std::string& document : documents) {
      cmark_parser* parser = cmark_parser_new(options);
      for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
      cmark_parser_feed(parser, document.data(), document.size());
      cmark_node* root = cmark_parser_finish(parser);
      char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
      benchmark::DoNotOptimize(html);
      std::free(html);
      cmark_node_free(root);
      cmark_parser_free(parser);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int k = 1; k < argc; ++k) {
    std::ifstream file(argv[k], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "capi_throughput: cannot read %s\n", argv[k]);
      return 1;
    }
    documents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (documents.empty()) {
    std::fprintf(stderr, "usage: capi_throughput [--benchmark_...] FILE...\n");
    return 2;
  }
  // md_html writes a body, so the body is what is compared; the page (head, stylesheet, tail
  // around the same body) is shown beside it.
  benchmark::RegisterBenchmark("tolvu_render_html/body", tolvu, unsigned{TOLVU_FLAG_BODY})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tolvu_render_html/page", tolvu, 0u)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tolvu_render_html/github body", tolvu, unsigned{TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB})
      ->Unit(benchmark::kMillisecond);
  // Two threads at once, as a preview host or the server calls it: each renders every file per
  // iteration; the time is the wall clock per iteration of both together, so a perfect split over
  // two cores halves the single thread's.
  benchmark::RegisterBenchmark("tolvu_render_html/body, 2 threads", tolvu, unsigned{TOLVU_FLAG_BODY})
      ->Threads(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tolvu_render_html/github body, 2 threads", tolvu,
                               unsigned{TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB})
      ->Threads(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("md4c md_html", md4c)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cmark-gfm (six extensions)", cmarkGfm)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
