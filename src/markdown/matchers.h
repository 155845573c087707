#pragma once
// Scanners for the inline patterns whose backtracking takes quadratic time or worse on long lines
// of openers that never close. Each finds exactly the matches of its pattern (same starts, same
// extents, same group ranges) in time linear in the text; `replace` uses them in place of the
// pattern service.
#include <string_view>
#include <vector>

#include "text/regex.h"

namespace MarkdownRenderer {

// Every match of one fixed pattern in `text`, left to right without overlap.
using LinearMatcher = std::vector<text::Match> (*)(std::u16string_view text);

// The scanner that finds exactly what `pattern` finds; nullptr when the pattern has none.
LinearMatcher linearMatcher(std::u16string_view pattern);
// Every pattern that has a scanner, for the tests that compare the two.
std::vector<std::u16string_view> linearPatterns();

}  // namespace MarkdownRenderer
