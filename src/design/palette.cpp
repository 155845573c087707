// The palette block: one swatch per colour line, group headings between them.
#include <algorithm>
#include <utility>

#include "design/design_blocks.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace tolvu {

namespace DesignBlocks {
namespace {

// Headings are often written as Markdown headings or list-like labels: "## Brand:", "- Greys".
std::u16string_view headingText(std::u16string_view line) {
  const auto marker = [](char16_t c) { return c == u'#' || c == u':' || c == u'-' || c == u' '; };
  // Both loops stop where the ends meet, so a line of markers alone, such as "---", gives an empty
  // heading. Markers inside stay: "- Blue-Grey:" becomes "Blue-Grey".
  std::size_t start = 0, end = line.size();
  while (start < end && marker(line[start])) ++start;
  while (end > start && marker(line[end - 1])) --end;
  return line.substr(start, end - start);
}

// The colour in the other notation a designer needs: rgb for hex, hex for everything else.
std::u16string alternativeNotation(const CSSColor& colour) {
  if (colour.format != CSSColor::Format::hex) return colour.hex();
  // formatted() picks the notation from the format field, so changing it on a copy is enough:
  // #FF0000 gives rgb(255 0 0).
  CSSColor asRgb = colour;
  asRgb.format = CSSColor::Format::rgb;
  return asRgb.formatted();
}

// Splits the line around the colour into name and note, then measures white and black text on the
// colour to choose the sample's text colour and the grade.
void appendSwatch(std::u16string& out, std::size_t index, std::u16string_view line, text::Range range,
                  const CSSColor& colour, InlineHtml inlineHtml) {
  const std::size_t start = static_cast<std::size_t>(range.location);
  const std::size_t end = static_cast<std::size_t>(range.end());
  std::u16string name = cleanedName(line.substr(0, start));
  std::u16string note = cleanedName(line.substr(end));
  // With nothing before the colour, the text after it becomes the name: "#2F5BEA Ocean" is named
  // Ocean and has no note.
  if (name.empty()) std::swap(name, note);

  // The ratios need an opaque background, so a translucent colour is measured as it looks over
  // white.
  const CSSColor shown = opaque(colour);
  const double white = contrastRatio(kWhite, shown);
  const double black = contrastRatio(kBlack, shown);
  const double best = std::max(white, black);

  out += u"<figure class=\"swatch\" data-k=\"";
  text::appendDecimal(out, static_cast<std::int64_t>(index));
  out += u"\"><div class=\"swatch-chip\" style=\"background:";
  out += colour.css();  // the chip keeps the colour's own alpha
  // The same two ratios decide best, so the sample is drawn in the text colour whose ratio it
  // shows; a tie goes to white.
  out += white >= black ? u";color:#fff" : u";color:#000";
  out += u"\"><span class=\"swatch-sample\">Aa</span><span class=\"swatch-ratio\">";
  out += shownRatio(best);
  out += u":1 ";
  out += grade(best);
  out += u"</span></div><figcaption>";
  if (!name.empty()) {
    out += u"<strong>";
    out += inlineHtml(name);
    out += u"</strong>";
  }
  out += u"<code>";
  text::appendEscaped(out, line.substr(start, end - start));
  out += u"</code><span class=\"swatch-alt\">";
  text::appendEscaped(out, alternativeNotation(colour));
  out += u"</span>";
  if (!note.empty()) {
    out += u"<span class=\"swatch-note\">";
    out += inlineHtml(note);
    out += u"</span>";
  }
  out += u"<span class=\"swatch-ratios\" title=\"Contrast with white and black text\"><span>White ";
  out += shownRatio(white);
  out += u"</span><span>Black ";
  out += shownRatio(black);
  out += u"</span></span></figcaption></figure>\n";
}

}  // namespace

std::u16string palette(std::span<const std::u16string_view> lines, InlineHtml inlineHtml) {
  std::u16string out = u"<div class=\"palette\">\n";
  forEachLine(lines, [&](std::size_t i, std::u16string_view line, const auto& found) {
    // A line without a colour becomes a group heading. Otherwise the first colour makes the
    // swatch, and any later ones stay in the text after it.
    if (found.empty()) {
      out += u"<p class=\"palette-group\">";
      out += inlineHtml(headingText(line));
      out += u"</p>\n";
    } else {
      appendSwatch(out, i, line, found.front().first, found.front().second, inlineHtml);
    }
  });
  out += u"</div>\n";
  return out;
}

}  // namespace DesignBlocks

}  // namespace tolvu
