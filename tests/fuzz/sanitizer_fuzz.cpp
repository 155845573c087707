// The HTML sanitiser: it never fails, what it writes it keeps when given it again, and a browser's
// parse of what it writes holds nothing that runs, loads or restyles. The renderer's fragments
// come only with the render's token, which the input cannot know. Sanitised a stretch at a time,
// the body comes out as the parse of the whole of it makes it.
#include <cstdint>
#include <string>
#include <string_view>

#include "../gfm/html_safety.h"
#include "gfm/sanitizer.h"

using namespace tolvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const gfm::TrustedHtml trusted{gfm::trustToken(), {"<script>fragment()</script>"}};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = gfm::sanitizeHtml(input, trusted);
  if (once.find("<script") != std::string::npos) __builtin_trap();
  // Neither the renderer's marker characters nor a forged marker survive.
  if (once.find("\xEF\xB7\x90") != std::string::npos) __builtin_trap();
  if (gfm::sanitizeHtml(once, trusted) != once) __builtin_trap();
  // Taken a stretch at a time, it writes what the parse of the whole body writes.
  if (once != gfm::sanitizeHtmlWhole(input, trusted)) __builtin_trap();
  if (!html_safety::problems(once).empty()) __builtin_trap();
  return 0;
}
