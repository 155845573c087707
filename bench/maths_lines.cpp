// The TeX converter on lines of standard input, one formula a line (display maths), for the
// reference comparison and the benchmark; a line's `\n` is written as the two characters `\n`.
// Usage: tolvu_maths_lines             one `<math>` (or error span) a line on standard output
//        tolvu_maths_lines --time N    converts the lines N times and prints MB/s of TeX
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "maths/tex_to_mathml.h"

int main(int argc, char** argv) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (std::string line; std::getline(std::cin, line);) {
    std::string tex;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n' &&
          (i + 2 >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i + 2])))) {
        tex += '\n';
        ++i;
      } else {
        tex += line[i];
      }
    }
    bytes += tex.size();
    lines.push_back(std::move(tex));
  }
  if (argc == 3 && std::strcmp(argv[1], "--time") == 0) {
    const int rounds = std::atoi(argv[2]);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      tolvu::maths::MacroTable macros;
      for (const std::string& tex : lines) written += tolvu::maths::mathmlOrSource(tex, true, &macros).size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu formulas, %zu bytes of TeX x %d in %.3f s: %.1f MB/s (%zu bytes written)\n", lines.size(), bytes,
                rounds, seconds, static_cast<double>(bytes) * rounds / seconds / 1e6, written);
    return 0;
  }
  tolvu::maths::MacroTable macros;
  for (const std::string& tex : lines) {
    std::string html = tolvu::maths::mathmlOrSource(tex, true, &macros);
    for (char& c : html)
      if (c == '\n') c = ' ';
    std::cout << html << '\n';
  }
  return 0;
}
