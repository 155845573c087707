// The HTML sanitiser: it never fails, what it writes it keeps when given it again, and a browser's
// parse of what it writes holds nothing that runs, loads or restyles. The renderer's fragments
// come only with the render's token, which the input cannot know. Sanitised a stretch at a time,
// the body comes out as the parse of the whole of it makes it. Raw HTML around an element of the
// renderer's can neither give it attributes nor take its trust.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "../gfm/html_safety.h"
#include "gfm/raw_html.h"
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
  // The trust boundary: the input read as two pieces of a document's raw HTML around an element
  // of the renderer's. Whatever the pieces leave open, that element keeps only its own attributes
  // and no element of theirs gets the renderer's trust.
  const std::size_t split = input.find('\n');
  if (split != std::string_view::npos) {
    const std::string body = gfm::closedRawHtml(input.substr(0, split)) + "\n<h1 data-tolvu-trust=\"" + trusted.token +
                             "\" class=\"own\">x</h1>\n" + gfm::closedRawHtml(input.substr(split + 1));
    const std::string out = gfm::sanitizeHtml(body, trusted);
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* parsed = gumbo_parse_with_options(&options, out.data(), out.size());
    bool wrong = false;
    std::vector<const GumboNode*> stack{parsed->root};
    while (!stack.empty() && !wrong) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const GumboVector& attributes = node->v.element.attributes;
      for (unsigned k = 0; k < attributes.length; ++k) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[k]);
        if (std::string_view(attribute->name) == "class")
          wrong = wrong || node->v.element.tag != GUMBO_TAG_H1 || attributes.length != 1 ||
                  std::string_view(attribute->value) != "own";
      }
      for (unsigned k = 0; k < node->v.element.children.length; ++k)
        stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
    }
    gumbo_destroy_output(&options, parsed);
    if (wrong) __builtin_trap();
  }
  return 0;
}
