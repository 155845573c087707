#include "gfm/emoji.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tolvu {

namespace gfm {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr auto kEmoji = std::to_array<Row>({
#include "gfm/emoji/names.inc"
});
static_assert(std::is_sorted(kEmoji.begin(), kEmoji.end(),
                             [](const Row& a, const Row& b) { return a.first < b.first; }));

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

}  // namespace

std::optional<std::string_view> emojiNamed(std::string_view name) {
  const auto found = std::lower_bound(kEmoji.begin(), kEmoji.end(), name,
                                      [](const Row& row, std::string_view wanted) { return row.first < wanted; });
  if (found == kEmoji.end() || found->first != name) return std::nullopt;
  return found->second;
}

std::string withEmoji(std::string_view text) {
  std::string out;
  std::size_t run = 0;  // first byte not yet copied
  for (std::size_t open = text.find(':'); open != std::string_view::npos;) {
    std::size_t end = open + 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    if (end >= text.size() || text[end] != ':') {
      open = text.find(':', end);
      continue;
    }
    const auto emoji = end > open + 1 ? emojiNamed(text.substr(open + 1, end - open - 1)) : std::nullopt;
    if (!emoji) {
      open = end;
      continue;
    }
    out.append(text.substr(run, open - run)).append(*emoji);
    run = end + 1;
    open = text.find(':', run);
  }
  if (run == 0) return std::string(text);
  out.append(text.substr(run));
  return out;
}

}  // namespace gfm

}  // namespace tolvu
