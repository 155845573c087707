#include "gfm/emoji.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tolvu {

namespace gfm {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr auto rows() {
  return std::to_array<Row>({
#include "gfm/emoji/names.inc"
  });
}
static_assert(std::ranges::is_sorted(rows(), {}, &Row::first));

// The table as the program holds it: every name and emoji in one run of bytes, and where each
// begins. A table of string views would be a table of pointers, which a position-independent
// program relocates at every start, whichever dialect the run asks for: 30 KB of pages written at
// each start of `tolvu`. Offsets need no relocation.
constexpr std::size_t kCount = rows().size();
constexpr std::size_t kBytes = [] {
  std::size_t bytes = 0;
  for (const Row& row : rows()) bytes += row.first.size() + row.second.size();
  return bytes;
}();

struct Table {
  std::array<char, kBytes> bytes{};
  // Row k's name is bytes [starts[2k], starts[2k + 1]), its emoji [starts[2k + 1], starts[2k + 2]).
  std::array<std::uint32_t, 2 * kCount + 1> starts{};

  constexpr std::string_view piece(std::size_t k) const {
    return {bytes.data() + starts[k], starts[k + 1] - starts[k]};
  }
  constexpr std::string_view name(std::size_t row) const { return piece(2 * row); }
  constexpr std::string_view emoji(std::size_t row) const { return piece(2 * row + 1); }
};

constexpr Table kTable = [] {
  Table table;
  std::size_t at = 0, k = 0;
  for (const Row& row : rows()) {
    for (const std::string_view piece : {row.first, row.second}) {
      table.starts[k++] = static_cast<std::uint32_t>(at);
      for (const char c : piece) table.bytes[at++] = c;
    }
  }
  table.starts[k] = static_cast<std::uint32_t>(at);
  return table;
}();
static_assert(kTable.name(0) == rows().front().first && kTable.emoji(kCount - 1) == rows().back().second);

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

}  // namespace

std::optional<std::string_view> emojiNamed(std::string_view name) {
  std::size_t first = 0, count = kCount;  // a binary search for the first row not below `name`
  while (count > 0) {
    const std::size_t half = count / 2;
    if (kTable.name(first + half) < name) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (first == kCount || kTable.name(first) != name) return std::nullopt;
  return kTable.emoji(first);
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
