#pragma once
// The designers' fenced blocks: each takes the block's body lines and returns its HTML.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "colour/css_color.h"
#include "text/strings.h"

namespace tolvu {

namespace DesignBlocks {

// The HTML of a name, note or label written in inline Markdown. The blocks are handed the inline
// renderer by the code that dispatches to them, so nothing here depends on the Markdown renderer.
using InlineHtml = std::u16string (*)(std::u16string_view text);

std::u16string palette(std::span<const std::u16string_view> lines, InlineHtml inlineHtml);
std::u16string contrast(std::span<const std::u16string_view> lines, InlineHtml inlineHtml);
std::u16string scale(std::span<const std::u16string_view> lines, InlineHtml inlineHtml);

// One step of a tint and shade scale: its label and its target Oklch lightness.
struct ScaleStep {
  std::u16string_view label;
  double lightness;
};
inline constexpr std::array<ScaleStep, 11> scaleSteps{{{u"50", 0.975},
                                                       {u"100", 0.945},
                                                       {u"200", 0.89},
                                                       {u"300", 0.81},
                                                       {u"400", 0.72},
                                                       {u"500", 0.63},
                                                       {u"600", 0.55},
                                                       {u"700", 0.47},
                                                       {u"800", 0.39},
                                                       {u"900", 0.31},
                                                       {u"950", 0.24}}};

// ---- Shared by the three blocks ----
// The reference text colours, and white also the backdrop of translucent colours.
inline const CSSColor kWhite{1, 1, 1, 1, CSSColor::Format::hex, false};
inline const CSSColor kBlack{0, 0, 0, 1, CSSColor::Format::hex, false};
// The colour itself when opaque, otherwise the colour composited over white.
CSSColor opaque(const CSSColor& colour);
// WCAG contrast of `text` (blended over the background) on an opaque `background`.
double contrastRatio(const CSSColor& text, const CSSColor& background);
// The ratio cut (not rounded) to two decimals, printed with "%.2f".
std::u16string shownRatio(double ratio);
// "AAA", "AA", "AA Large" or "Fail", decided on the unrounded ratio.
std::u16string_view grade(double ratio);
// A name, note or label without surrounding separators and without a trailing " on"/" over".
std::u16string cleanedName(std::u16string_view text);
// Calls `onLine(index, line, colours)` for every line that is not blank, trimmed, with the colours
// found in it (possibly none): the three blocks read their lines alike.
template <class OnLine>
void forEachLine(std::span<const std::u16string_view> lines, OnLine onLine) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::u16string_view line = text::trim(lines[i]);
    if (!line.empty()) onLine(i, line, CSSColor::all(line));
  }
}

}  // namespace DesignBlocks

}  // namespace tolvu
