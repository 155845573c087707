// The scale block: an eleven-step tint and shade scale per colour, computed in Oklch.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "design/design_blocks.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace tolvu {

namespace DesignBlocks {
namespace {

// The step whose target lightness is nearest; a tie goes to the lighter (earlier) step.
std::size_t baseIndex(double lightness) {
  std::size_t nearest = 0;
  for (std::size_t k = 1; k < scaleSteps.size(); ++k)
    if (std::abs(scaleSteps[k].lightness - lightness) < std::abs(scaleSteps[nearest].lightness - lightness))
      nearest = k;
  return nearest;
}

// How much of the base chroma a step keeps. Tints fade along a power curve towards white, keeping
// at least 6 %; shades lose chroma in proportion to how much darker they are.
double chromaFactor(double target, double lightness) {
  if (target > lightness) {
    const double t = (target - lightness) / std::max(1 - lightness, 0.0001);
    return std::max(1 - 0.9 * std::pow(t, 1.3), 0.06);
  }
  return 1 - 0.4 * (lightness - target) / std::max(lightness, 0.0001);
}

void appendStep(std::u16string& out, const ScaleStep& step, const CSSColor& colour, bool isBase) {
  const double white = contrastRatio(kWhite, colour);
  const double black = contrastRatio(kBlack, colour);
  const double best = std::max(white, black);
  const std::u16string hex = colour.hex();

  out += isBase ? u"<div class=\"scale-step base\" style=\"background:"
                : u"<div class=\"scale-step\" style=\"background:";
  out += colour.css();
  out += white >= black ? u";color:#fff" : u";color:#000";
  out += u"\" title=\"";
  out += hex;
  out += u" \u00B7 ";
  out += shownRatio(white);
  out += u":1 with white, ";
  out += shownRatio(black);
  out += u":1 with black\"><span class=\"scale-label\">";
  out += step.label;
  out += u"</span><span class=\"scale-hex\">";
  out += hex;
  out += u"</span><span class=\"scale-grade\">";
  out += grade(best);
  out += u' ';
  out += shownRatio(best);
  out += u"</span></div>";
}

void appendScale(std::u16string& out, std::size_t index, std::u16string_view line, text::Range range,
                 const CSSColor& colour, InlineHtml inlineHtml) {
  const std::size_t start = static_cast<std::size_t>(range.location);
  const std::size_t end = static_cast<std::size_t>(range.end());
  std::u16string name = cleanedName(line.substr(0, start));
  if (name.empty()) name = cleanedName(line.substr(end));

  const CSSColor base = opaque(colour);
  const auto [lightness, chroma, hue] = base.oklch();
  const std::size_t baseStep = baseIndex(lightness);

  out += u"<div class=\"scale\" data-k=\"";
  text::appendDecimal(out, static_cast<std::int64_t>(index));
  out += u"\"><p class=\"scale-name\">";
  if (!name.empty()) {
    out += u"<strong>";
    out += inlineHtml(name);
    out += u"</strong> ";
  }
  out += u"<code>";
  text::appendEscaped(out, line.substr(start, end - start));
  out += u"</code></p><div class=\"scale-row\">";
  for (std::size_t k = 0; k < scaleSteps.size(); ++k) {
    const double target = scaleSteps[k].lightness;
    CSSColor step = k == baseStep ? base : CSSColor::fromOKLCH(target, chroma * chromaFactor(target, lightness), hue);
    step.uppercase = colour.uppercase;  // every hex of the scale in the case the colour was written in
    appendStep(out, scaleSteps[k], step, k == baseStep);
  }
  out += u"</div></div>\n";
}

}  // namespace

std::u16string scale(std::span<const std::u16string_view> lines, InlineHtml inlineHtml) {
  std::u16string out = u"<div class=\"scales\">\n";
  forEachLine(lines, [&](std::size_t i, std::u16string_view line, const auto& found) {
    if (found.empty())
      out += u"<p class=\"contrast-help\">Write a colour on each line, like <code>Ocean #2F5BEA</code>.</p>\n";
    else
      appendScale(out, i, line, found.front().first, found.front().second, inlineHtml);
  });
  out += u"</div>\n";
  return out;
}

}  // namespace DesignBlocks

}  // namespace tolvu
