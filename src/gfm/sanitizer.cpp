// Until the HTML5 parser is wired in, nothing of the body is trusted: every byte is escaped, and
// only the renderer's own fragments are inserted.
#include "gfm/sanitizer.h"

#include <random>

namespace gfm {

std::string trustToken() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kDigits[device() % 16];
  return token;
}

std::string trustedMarker(const TrustedHtml& trusted, std::size_t index) {
  return "\xEF\xB7\x90" + trusted.token + std::to_string(index) + "\xEF\xB7\x91";
}

std::string sanitizeHtml(std::string_view html, const TrustedHtml& trusted) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    bool replaced = false;
    for (std::size_t k = 0; k < trusted.fragments.size() && !replaced; ++k) {
      const std::string marker = trustedMarker(trusted, k);
      if (html.substr(i, marker.size()) == marker) {
        out += trusted.fragments[k];
        i += marker.size() - 1;
        replaced = true;
      }
    }
    if (replaced) continue;
    switch (html[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += html[i];
    }
  }
  return out;
}

}  // namespace gfm
