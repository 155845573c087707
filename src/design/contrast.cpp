// The contrast block: one card per text-on-background pair, checked against the WCAG levels.
#include <array>

#include "design/design_blocks.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace tolvu {

namespace DesignBlocks {
namespace {

// Turns each non-blank line of the block into a card that compares its first two colours, or into
// a help paragraph when fewer than two are found. forEachLine trims the line and finds the
// colours; contrast works out one ratio per card and passes it to check for each level. The pieces
// are appended to one output string in line order. Text from the line goes through appendEscaped
// or inlineHtml on its way there.
struct Level {
  std::u16string_view name;
  double minimum;
};
// A ratio of 4.6 passes AA, AA Large and AAA Large but fails AAA.
constexpr std::array<Level, 4> kLevels{{{u"AA", 4.5}, {u"AA Large", 3}, {u"AAA", 7}, {u"AAA Large", 4.5}}};

// One pass/fail item; `minimumText` is the minimum as the reader's locale writes it.
void check(std::u16string& out, const Level& level, std::u16string_view minimumText, double ratio) {
  // Tests the full ratio, not the shown one: 4.499 is cut to 4.49 on the card and fails 4.5.
  const bool passes = ratio >= level.minimum;
  out += passes ? u"<li class=\"pass\" title=\"Needs " : u"<li class=\"fail\" title=\"Needs ";
  out += minimumText;
  out += passes ? u":1\">\u2713 " : u":1\">\u2715 ";
  out += level.name;
  out += u"</li>";
}

void appendHelp(std::u16string& out, std::u16string_view line) {
  out += u"<p class=\"contrast-help\">Write two colours, text first: <code>";
  text::appendEscaped(out, line);
  out += u"</code> \u2192 <code>#FFFFFF on #3366FF</code></p>\n";
}

// The range must come from a search of this same trimmed line, or its offsets point at other text.
std::u16string_view cut(std::u16string_view line, text::Range range) {
  return line.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

}  // namespace

std::u16string contrast(std::span<const std::u16string_view> lines, InlineHtml inlineHtml) {
  std::u16string out = u"<div class=\"contrast-grid\">\n";
  std::array<std::u16string, kLevels.size()> minimumTexts;  // made on the first card only
  forEachLine(lines, [&](std::size_t i, std::u16string_view line, const auto& found) {
    if (found.size() < 2) {
      appendHelp(out, line);
      return;
    }
    // Colours come in text order, so the first is the text and the second the background; later
    // ones are ignored.
    const auto& [textRange, textColour] = found[0];
    const auto& [backgroundRange, background] = found[1];
    const std::u16string label =
        cleanedName(line.substr(0, static_cast<std::size_t>(textRange.location)));
    // contrastRatio expects an opaque background, while the sample below keeps the background's
    // own alpha.
    const double ratio = contrastRatio(textColour, opaque(background));

    out += u"<div class=\"contrast-card\" data-k=\"";
    text::appendDecimal(out, static_cast<std::int64_t>(i));
    out += u"\"><div class=\"contrast-sample\" style=\"color:";
    out += textColour.css();
    out += u";background:";
    out += background.css();
    out += u"\"><span class=\"contrast-big\">Aa</span><span class=\"contrast-label\">";
    if (label.empty())
      out += u"The quick brown fox";
    else
      out += inlineHtml(label);
    out += u"</span></div><div class=\"contrast-info\"><span class=\"contrast-ratio\">";
    out += shownRatio(ratio);
    out += u":1</span><span class=\"contrast-pair\"><code>";
    text::appendEscaped(out, cut(line, textRange));
    out += u"</code> on <code>";
    text::appendEscaped(out, cut(line, backgroundRange));
    out += u"</code></span><ul class=\"contrast-checks\">";
    for (std::size_t k = 0; k < kLevels.size(); ++k) {
      // Empty means not yet made, so later cards reuse the string.
      if (minimumTexts[k].empty()) minimumTexts[k] = text::localizedNumber(kLevels[k].minimum);
      check(out, kLevels[k], minimumTexts[k], ratio);
    }
    out += u"</ul></div></div>\n";
  });
  out += u"</div>\n";
  return out;
}

}  // namespace DesignBlocks

}  // namespace tolvu
