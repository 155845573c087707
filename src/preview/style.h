#pragma once
// Presentation options of a preview and the style text they make.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

enum class PreviewFont { sans, serif };
enum class PreviewWidth { narrow, medium, wide };
enum class ColorVision { normal, protanopia, deuteranopia, tritanopia, achromatopsia };

// Every case, in declaration order.
inline constexpr std::array allPreviewFonts{PreviewFont::sans, PreviewFont::serif};
inline constexpr std::array allPreviewWidths{PreviewWidth::narrow, PreviewWidth::medium, PreviewWidth::wide};
inline constexpr std::array allColorVisions{ColorVision::normal, ColorVision::protanopia, ColorVision::deuteranopia,
                                            ColorVision::tritanopia, ColorVision::achromatopsia};

// The raw value, which is also the case's identifier.
std::string_view rawValue(PreviewFont font);
std::string_view rawValue(PreviewWidth width);
std::string_view rawValue(ColorVision vision);
// The case whose raw value is exactly `raw` (case-sensitive), or nullopt.
std::optional<PreviewFont> previewFont(std::string_view raw);
std::optional<PreviewWidth> previewWidth(std::string_view raw);
std::optional<ColorVision> colorVision(std::string_view raw);
// The body text sizes a person may choose, in CSS pixels: smaller text cannot be read, larger
// text does not fit a column.
inline constexpr double minTextSize = 6;
inline constexpr double maxTextSize = 96;
// A chosen text size as the page uses it: `size` rounded to the nearest whole pixel (halves away
// from zero), or nullopt when it is not a number from minTextSize to maxTextSize.
std::optional<double> chosenTextSize(double size);
// Maximum width of the article column in pixels.
int maxWidthPixels(PreviewWidth width);

struct PreviewStyle {
  PreviewFont font = PreviewFont::sans;
  double size = 16.0;
  PreviewWidth width = PreviewWidth::medium;
  std::string extraCSS;
  ColorVision vision = ColorVision::normal;
  bool editable = true;  // carried along; nothing in the page depends on it

  // The text of the page's user-style element; never empty. Every "</" of `extraCSS` comes out as
  // "<\/", so the user's text cannot end the element.
  std::string css() const;
  bool operator==(const PreviewStyle&) const = default;  // a NaN size is unequal to itself
};

}  // namespace tolvu
