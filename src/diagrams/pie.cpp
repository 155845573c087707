// Pie charts: `pie`, optionally `showData` and a title, then one `"label" : value` a line.
#include <cmath>
#include <numbers>

#include "diagrams/svg.h"

namespace tolvu {

namespace diagrams {

namespace {

// Turns the lines of a pie chart into one SVG string, or an error text when a line cannot be read
// or no slice is above 0. drawPie first collects title, option and slices in a single pass, then
// measures the legend to fix the page size, and only then writes markup. A slice's place in the
// source decides its turn around the circle, its colour and its legend row. Percentages gather in
// a string of their own, appended after the last slice so that no slice is painted over them.
constexpr std::size_t kMaxSlices = 200;
constexpr int kColours = 12;
constexpr double kRadius = 130;

struct Slice {
  std::vector<std::string> label;
  double value = 0;
};

// Reads digits with at most one point, so a sign, an exponent or an inner space gives nothing;
// zero is accepted. "12.5" gathers 125 with a scale of 10, and the division gives 12.5.
std::optional<double> positiveNumber(std::string_view text) {
  text = trimmed(text);
  // Thirty characters keep both value and scale far inside a double's range.
  if (text.empty() || text.size() > 30) return std::nullopt;
  double value = 0, scale = 0;
  for (const char c : text) {
    // A scale of 0 means no point yet, so a second point falls through to the refusal.
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (scale) scale *= 10;
    } else {
      return std::nullopt;
    }
  }
  if (scale) value /= scale;
  return value;
}

std::string formatted(double value) {
  // Up to two decimals, as given values usually are.
  std::string out = std::to_string(std::llround(std::floor(value)));
  const long long hundredths = std::llround((value - std::floor(value)) * 100);
  // 3.999 rounds to 100 hundredths, which must carry into the whole part and give "4".
  if (hundredths >= 100) return std::to_string(std::llround(std::floor(value)) + 1);
  if (hundredths) {
    out += '.';
    out += static_cast<char>('0' + hundredths / 10);
    // 2.5 has 50 hundredths and prints "2.5"; 3.05 has 5 and keeps its leading zero.
    if (hundredths % 10) out += static_cast<char>('0' + hundredths % 10);
  }
  return out;
}

}  // namespace

Drawing drawPie(const std::vector<SourceLine>& lines, std::string_view givenTitle) {
  std::string title(givenTitle);
  bool showData = false;
  // Needs at least one line, its first three characters being the keyword.
  std::string_view header = trimmed(lines.front().text.substr(3));
  if (startsWithWord(header, "showData")) {
    showData = true;
    header = trimmed(header.substr(8));
  }
  if (startsWithWord(header, "title")) title = trimmed(header.substr(5));
  std::vector<Slice> slices;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k].text;
    if (startsWithWord(line, "title")) {
      title = trimmed(line.substr(5));
      continue;
    }
    if (line == "showData") {
      showData = true;
      continue;
    }
    // The last colon splits the line, so a label may hold colons itself.
    const std::size_t colon = line.rfind(':');
    const auto value = colon == std::string_view::npos ? std::nullopt : positiveNumber(line.substr(colon + 1));
    const std::string_view label = colon == std::string_view::npos ? line : trimmed(line.substr(0, colon));
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (!value || label.size() < 2 || label.front() != '"' || label.back() != '"')
      return {{}, "line " + std::to_string(lines[k].number) + ": a slice is \"label\" : a number not below 0"};
    if (slices.size() == kMaxSlices) return {{}, "more than " + std::to_string(kMaxSlices) + " slices"};
    slices.push_back({labelLines(label), *value});
  }
  double total = 0;
  for (const Slice& slice : slices) total += slice.value;
  // Shares divide by this total, so it must be above 0.
  if (slices.empty() || !(total > 0) || !std::isfinite(total)) return {{}, "the pie chart has no slice above 0"};

  // The pie on the left, its legend on the right, the title above both.
  const double titleHeight = title.empty() ? 0 : 34;
  double legendWidth = 0;
  for (const Slice& slice : slices) {
    std::string text;
    for (const std::string& line : slice.label) text += (text.empty() ? "" : " ") + line;
    if (showData) text += " [" + formatted(slice.value) + "]";
    legendWidth = std::max(legendWidth, textWidth(text));
  }
  const double legendHeight = 22 * static_cast<double>(slices.size());
  const double pieSize = 2 * kRadius + 20;
  // Twelve slices make a legend of 264 + 20 = 284, more than the pie's 280, and from there the
  // legend sets the height.
  const Size size{std::max(pieSize + 30 + 18 + legendWidth + 10, textWidth(title) * 16 / 14 + 20),
                  titleHeight + std::max(pieSize, legendHeight + 20)};
  const Point centre{10 + kRadius, titleHeight + 10 + kRadius};

  std::string out;
  std::string described = title.empty() ? "Pie chart" : title;
  appendSvgStart(out, "pie", size, described);
  if (!title.empty()) appendLabel(out, {title}, {size.width / 2, 20}, "pie-title");
  // Twelve o'clock; as y grows downwards in SVG, growing angles run clockwise.
  double angle = -std::numbers::pi / 2;
  std::string values;
  for (std::size_t k = 0; k < slices.size(); ++k) {
    const double share = slices[k].value / total;
    const std::string fill = "fill:var(--diagram-" + std::to_string(k % kColours) + ")";
    // A zero slice draws nothing here but keeps its colour and its legend row.
    if (share <= 0) continue;
    const double end = angle + share * 2 * std::numbers::pi;
    // An arc whose ends coincide is not drawn in SVG, so a full pie needs a circle.
    if (share >= 0.9999) {
      out += "<circle class=\"pie-slice\" style=\"" + fill + "\" cx=\"" + number(centre.x) + "\" cy=\"" +
             number(centre.y) + "\" r=\"" + number(kRadius) + "\"/>";
    } else {
      // The first arc flag picks the longer way round for shares above a half.
      out += "<path class=\"pie-slice\" style=\"" + fill + "\" d=\"M" + number(centre.x) + ',' + number(centre.y) +
             " L" + number(centre.x + kRadius * std::cos(angle)) + ',' + number(centre.y + kRadius * std::sin(angle)) +
             " A" + number(kRadius) + ',' + number(kRadius) + " 0 " + (share > 0.5 ? "1" : "0") + " 1 " +
             number(centre.x + kRadius * std::cos(end)) + ',' + number(centre.y + kRadius * std::sin(end)) + " Z\"/>";
    }
    // Shares too thin to hold their percentage show it only in the legend.
    if (share >= 0.05) {
      const double middle = (angle + end) / 2;
      appendLabel(values, {std::to_string(std::llround(share * 100)) + "%"},
                  {centre.x + kRadius * 0.66 * std::cos(middle), centre.y + kRadius * 0.66 * std::sin(middle)},
                  "pie-value");
    }
    angle = end;
  }
  out += values;
  const double legendX = pieSize + 30;
  // Centres the legend beside the pie: three slices start 107 below the title's room, twelve or
  // more 10 below.
  double y = titleHeight + std::max(10.0, (pieSize - legendHeight) / 2);
  for (std::size_t k = 0; k < slices.size(); ++k) {
    out += "<rect class=\"pie-slice\" style=\"fill:var(--diagram-" + std::to_string(k % kColours) + ")\" x=\"" +
           number(legendX) + "\" y=\"" + number(y + 3) + "\" width=\"14\" height=\"14\"/>";
    std::string text;
    for (const std::string& line : slices[k].label) text += (text.empty() ? "" : " ") + line;
    if (showData) text += " [" + formatted(slices[k].value) + "]";
    out += "<text class=\"legend\" x=\"" + number(legendX + 20) + "\" y=\"" + number(y + 15) + "\">";
    appendEscaped(out, text);
    out += "</text>";
    y += 22;
  }
  out += "</svg>";
  return {out, {}};
}

}  // namespace diagrams

}  // namespace tolvu
