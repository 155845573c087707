#pragma once
// A CSS colour as written: gamma-encoded sRGB and alpha in [0, 1], plus its notation.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "text/regex.h"

namespace tolvu {

struct CSSColor {
  enum class Format { hex, rgb, hsl, oklch };
  double r = 0, g = 0, b = 0, a = 1;
  Format format = Format::hex;
  bool uppercase = false;  // hex digits written in upper case

  // One CSS colour value (hex, rgb(a), hsl(a), oklch), read tolerantly; nullopt: not a colour.
  static std::optional<CSSColor> parse(std::u16string_view text);

  std::u16string css() const;                        // "rgba(R, G, B, A)"
  std::u16string hex() const;                        // "#rrggbb" or "#rrggbbaa", in the colour's letter case
  std::u16string formatted() const;                  // in the notation it was written in
  std::tuple<double, double, double> hsl() const;    // hue in degrees, saturation, lightness
  std::tuple<double, double, double> oklch() const;  // lightness, chroma, hue in degrees
  // The displayable colour nearest in chroma to (L, C, h); opaque, hex, lower case.
  static CSSColor fromOKLCH(double lightness, double chroma, double hueDegrees);

  double luminance() const;                         // WCAG; alpha ignored
  CSSColor over(const CSSColor& background) const;  // always opaque
  // Every colour written in `text` (within `range`, UTF-16), in order.
  static std::vector<std::pair<text::Range, CSSColor>> all(std::u16string_view text,
                                                           std::optional<text::Range> range = std::nullopt);

  bool operator==(const CSSColor&) const = default;  // NaN equals nothing, 0 == -0

 private:
  // Gamma-encoded sRGB of an Oklch colour, unclamped: the text constructor clamps it, fromOKLCH
  // reduces chroma until it fits.
  static std::array<double, 3> oklchToRGB(double lightness, double chroma, double hueDegrees);
};

}  // namespace tolvu
