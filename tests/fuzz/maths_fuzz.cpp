// The TeX-to-MathML converter on any bytes: the first byte's low bit chooses display maths, the
// rest is the TeX, converted twice with one macro table (so that the second run expands what the
// first defined). Every result passes mathml_check::fault: its markup closes, an HTML parser
// builds the tree it spells, and it holds only the converter's own elements, attributes and
// values of their shapes. Its size stays linear in the TeX's, macro expansion included.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../maths/mathml_check.h"
#include "maths/tex_to_mathml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool display = data[0] & 1;
  const std::string_view tex(reinterpret_cast<const char*>(data) + 1, size - 1);
  tolvu::maths::MacroTable macros;
  for (int run = 0; run < 2; ++run) {
    const std::string html = tolvu::maths::mathmlOrSource(tex, display, &macros);
    if (const auto fault = mathml_check::fault(html)) {
      std::fprintf(stderr, "maths_fuzz: %s\n%s\n", fault->c_str(), html.c_str());
      __builtin_trap();
    }
    if (html.size() > 4096 * tex.size() + 65536) {
      std::fprintf(stderr, "maths_fuzz: %zu bytes of MathML for %zu of TeX\n", html.size(), tex.size());
      __builtin_trap();
    }
  }
  return 0;
}
