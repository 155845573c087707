#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/css_color.h"
#include "text/regex.h"

namespace tolvu {

namespace {

// Hex: no "#" right after a word character, "&" or "#" (character references, "##"), and the
// digits not running on into a word or "-". Functions: a name not ending a longer word or
// following "-", then 3-60 characters without parentheses or line feeds. The text constructor
// then drops what is no colour (#123, rgb(1 2)).
constinit const text::FixedPattern kColourPattern(
    uR"re((?<![\w&#])#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3,4})(?![\w-])|(?<![\w-])(?:rgba?|hsla?|oklch)\([^()\n]{3,60}\))re",
    /*caseInsensitive=*/true);

}  // namespace

std::vector<std::pair<text::Range, CSSColor>> CSSColor::all(std::u16string_view text,
                                                            std::optional<text::Range> range) {
  std::vector<std::pair<text::Range, CSSColor>> found;
  // Ranges are 32-bit, as the platform's are; a text beyond that is searched as far as they reach.
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  const text::Range searched = range.value_or(text::Range{0, length});
  // A range outside the text finds nothing rather than reading past it.
  if (searched.location < 0 || searched.length <= 0 || searched.location > length - searched.length) return found;

  // Every match holds "#" or "(": a text without either is not worth running the pattern over.
  const std::u16string_view window =
      text.substr(static_cast<std::size_t>(searched.location), static_cast<std::size_t>(searched.length));
  if (window.find_first_of(u"#(") == std::u16string_view::npos) return found;

  kColourPattern->forEachMatch(
      text,
      [&](const text::Match& match) {
        if (auto colour = parse(match.group())) found.emplace_back(*match.range(), *colour);
        return true;
      },
      searched);
  return found;
}

}  // namespace tolvu
