// The renderer alone, on every core, over the mix of pages that bench/serve.sh asks the server for:
// each thread reads and renders the listed files round-robin (starting at a different one), as the
// server does per request, for SECONDS. Prints the pages per second, and the median and 99th
// percentile time of one page.
// Usage: render_mix SECONDS THREADS ROOT LIST   (LIST: one path below ROOT per line, "/" lines skipped)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "preview/pipeline.h"

using namespace tolvu;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: render_mix SECONDS THREADS ROOT LIST\n");
    return 2;
  }
  const double seconds = std::stod(argv[1]);
  const int threads = std::max(1, std::stoi(argv[2]));
  const std::string root = argv[3];
  std::vector<std::string> files;
  std::ifstream list(argv[4]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line.back() != '/') files.push_back(root + line);
  if (files.empty()) return 1;

  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::vector<double>> times(threads);
  std::atomic<std::size_t> bytes{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::size_t next = static_cast<std::size_t>(t) * files.size() / threads;
      std::size_t made = 0;
      for (auto start = Clock::now(); start < until; next = (next + 1) % files.size()) {
        const auto page = previewPage(files[next]);
        if (const auto* html = std::get_if<std::string>(&page)) made += html->size();
        const auto end = Clock::now();
        times[t].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        start = end;
      }
      bytes += made;
    });
  for (auto& worker : workers) worker.join();

  std::vector<double> all;
  for (const auto& some : times) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  const auto at = [&all](double share) { return all[std::min(all.size() - 1, static_cast<std::size_t>(share * all.size()))]; };
  std::printf("%zu %.1f %.2f %.2f %.1f\n", all.size(), all.size() / seconds, at(0.5), at(0.99),
              static_cast<double>(bytes) / seconds / 1e6);
  return 0;
}
