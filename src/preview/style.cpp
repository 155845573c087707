#include "preview/style.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvu {

namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> caseFor(const std::array<Enum, N>& cases, std::string_view raw) {
  for (Enum candidate : cases)
    if (rawValue(candidate) == raw) return candidate;
  return std::nullopt;
}

// The size in whole pixels, truncated toward zero. Sizes that are not finite or do not fit a
// 64-bit integer have no meaningful pixel size; they are clamped rather than left undefined.
long long wholePixels(double size) {
  if (std::isnan(size)) return 0;
  if (size >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (size <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<long long>(size);
}

}  // namespace

std::string_view rawValue(PreviewFont font) { return font == PreviewFont::serif ? "serif" : "sans"; }

std::string_view rawValue(PreviewWidth width) {
  switch (width) {
    case PreviewWidth::narrow: return "narrow";
    case PreviewWidth::wide: return "wide";
    case PreviewWidth::medium: break;
  }
  return "medium";
}

std::string_view rawValue(ColorVision vision) {
  switch (vision) {
    case ColorVision::protanopia: return "protanopia";
    case ColorVision::deuteranopia: return "deuteranopia";
    case ColorVision::tritanopia: return "tritanopia";
    case ColorVision::achromatopsia: return "achromatopsia";
    case ColorVision::normal: break;
  }
  return "normal";
}

std::optional<PreviewFont> previewFont(std::string_view raw) { return caseFor(allPreviewFonts, raw); }
std::optional<PreviewWidth> previewWidth(std::string_view raw) { return caseFor(allPreviewWidths, raw); }
std::optional<ColorVision> colorVision(std::string_view raw) { return caseFor(allColorVisions, raw); }

std::optional<double> chosenTextSize(double size) {
  if (!(size >= minTextSize && size <= maxTextSize)) return std::nullopt;  // NaN fails both
  return std::round(size);
}

int maxWidthPixels(PreviewWidth width) {
  switch (width) {
    case PreviewWidth::narrow: return 600;
    case PreviewWidth::wide: return 920;
    case PreviewWidth::medium: break;
  }
  return 720;
}

std::string PreviewStyle::css() const {
  std::string out = "body { font-size: ";
  out += std::to_string(wholePixels(size));
  out += "px; } article { max-width: ";
  out += std::to_string(maxWidthPixels(width));
  out += "px; }";
  if (font == PreviewFont::serif)
    out +=
        " body, h1, h2, h3, h4, h5, h6 { font-family: ui-serif, \"New York\", Georgia, serif; }\n"
        " h1, h2, h3 { letter-spacing: -0.01em; }";
  if (vision != ColorVision::normal) {
    const std::string_view name = rawValue(vision);
    out += " #content { filter: url(#tolvu-";
    out += name;
    out += "); }\n body::after { content: \"Simulating ";
    out += name;
    out +=
        "\"; position: fixed; left: 12px; bottom: 12px; z-index: 6;\n"
        "   padding: 4px 10px; border-radius: 99px; font: 600 11px -apple-system, system-ui, sans-serif;\n"
        "   color: #fff; background: rgba(0,0,0,.72); pointer-events: none; }";
  }
  if (!extraCSS.empty()) {
    out += "\n/* Your stylesheet */\n";
    // The user's text must not end its style element: every "</" is written "<\/", which reads
    // the same inside CSS strings and comments and is not valid CSS anywhere else.
    for (std::size_t from = 0;;) {
      const std::size_t at = extraCSS.find("</", from);
      out.append(extraCSS, from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      out += "<\\/";
      from = at + 2;
    }
  }
  return out;
}

}  // namespace tolvu
