// The GitHub dialect's HTML sanitiser alone: standard input to standard output, with nothing
// trusted. With --lines, every line is sanitised by itself (the browser test's attack table);
// with --time, the time the sanitiser took and its speed go to standard error.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "gfm/sanitizer.h"

using namespace tolvu;

int main(int argc, char** argv) {
  bool lines = false, timed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--lines") {
      lines = true;
    } else if (argument == "--time") {
      timed = true;
    } else {
      std::cerr << "usage: tolvu_sanitize [--lines] [--time] < body.html\n";
      return 2;
    }
  }
  const gfm::TrustedHtml nothing{};
  if (lines) {
    for (std::string line; std::getline(std::cin, line);) std::cout << gfm::sanitizeHtml(line, nothing) << '\n';
    return 0;
  }
  const std::string html{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto start = std::chrono::steady_clock::now();
  const std::string out = gfm::sanitizeHtml(html, nothing);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << out;
  if (timed) std::fprintf(stderr, "%zu bytes in %.3f s: %.1f MB/s\n", html.size(), seconds, html.size() / 1e6 / seconds);
  return 0;
}
