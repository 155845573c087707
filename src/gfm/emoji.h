#pragma once
// GitHub's emoji shortcodes (`:tada:`, `:+1:`): the names of its list, aliases included, from the
// table generated in emoji/names.inc.
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace gfm {

// The emoji (UTF-8) that GitHub writes for the shortcode name `name` (without its colons).
std::optional<std::string_view> emojiNamed(std::string_view name);

// `text` with each `:name:` of a known name written as its emoji; unknown names stay as they are.
// A colon that closes an unknown name may open the next.
std::string withEmoji(std::string_view text);

}  // namespace gfm

}  // namespace tolvu
