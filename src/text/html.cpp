#include "text/html.h"

namespace text {
namespace {

std::u16string_view entityFor(char16_t c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    default: return {};
  }
}

}  // namespace

// One scan, safe runs copied whole: the same result as the four replace-all passes, "&" first.
void appendEscaped(std::u16string& out, std::u16string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::u16string_view entity = entityFor(text[i]);
    if (entity.empty()) continue;
    out.append(text.substr(run, i - run)).append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::u16string escaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

}  // namespace text
