/*
 * Converts colours between gamma-encoded sRGB, HSL and OKLCH, and blends translucent ones. The
 * route to OKLCH undoes the gamma encoding, and the route back restores it without clamping, so
 * that fromOKLCH can see whether a colour fits sRGB and reduce its chroma until it does. Colours
 * built here are opaque and in hex format.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "colour/channel.h"
#include "colour/css_color.h"

namespace tolvu {

namespace {

constexpr double pi = 3.141592653589793;

// A gamma-encoded channel from a linear one. Negative values stay negative and values above 1
// stay above 1: the callers decide what is out of gamut.
double gammaEncoded(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055; }

// A little tolerance keeps colours whose edge channels round into the byte range.
bool isInGamut(const std::array<double, 3>& rgb) {
  // At 255 steps the tolerance is about 0.13 of a step, so -0.0005 still rounds to 0 and 1.0005 to
  // 255.
  for (double v : rgb)
    if (!(v >= -0.0005 && v <= 1.0005)) return false;  // NaN fails too
  return true;
}

CSSColor opaqueHex(double r, double g, double b) {
  CSSColor colour;
  colour.r = r;
  colour.g = g;
  colour.b = b;
  colour.a = 1;
  colour.format = CSSColor::Format::hex;
  colour.uppercase = false;
  return colour;
}

// Source-over of `foreground` onto an opaque `background`.
CSSColor composited(const CSSColor& foreground, const CSSColor& background) {
  // Mixes the encoded channels directly, without linearising. The background's alpha is ignored,
  // so it must be opaque: black at 0.25 over white gives 0.75 in each channel.
  const double fa = foreground.a;
  return opaqueHex(foreground.r * fa + background.r * (1 - fa), foreground.g * fa + background.g * (1 - fa),
                   foreground.b * fa + background.b * (1 - fa));
}

}  // namespace

// Turns chroma and hue into Oklab's two axes, cubes the mixed values to get linear cone responses,
// and then mixes those into sRGB. Results may lie outside 0 to 1; fromOKLCH depends on seeing
// that.
std::array<double, 3> CSSColor::oklchToRGB(double lightness, double chroma, double hueDegrees) {
  const double hue = hueDegrees * pi / 180;
  const double labA = chroma * std::cos(hue), labB = chroma * std::sin(hue);
  const double l1 = lightness + 0.3963377774 * labA + 0.2158037573 * labB;
  const double m1 = lightness - 0.1055613458 * labA - 0.0638541728 * labB;
  const double s1 = lightness - 0.0894841775 * labA - 1.291485548 * labB;
  const double l = l1 * l1 * l1, m = m1 * m1 * m1, s = s1 * s1 * s1;
  return {gammaEncoded(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
          gammaEncoded(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
          gammaEncoded(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s)};
}

std::tuple<double, double, double> CSSColor::hsl() const {
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) * 0.5;
  // Greys have no hue, and returning here avoids dividing by a zero difference, including for
  // black and white.
  if (max == min) return {0, 0, l};
  const double d = max - min;
  // The divisor is the largest spread possible at this lightness: (1, 0.5, 0.5) has l 0.75 and d
  // 0.5, so s is 0.5 / 0.5 = 1.
  const double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  // Counted in sixths of the circle. Adding 6 when green is below blue keeps it from going
  // negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, or 330 degrees.
  double h;
  // Ties go red, then green, then blue.
  if (r == max) h = (g - b) / d + (g < b ? 6 : 0);
  else if (g == max) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return {h * 60, s, l};
}

std::tuple<double, double, double> CSSColor::oklch() const {
  const double lr = colour::linearised(r), lg = colour::linearised(g), lb = colour::linearised(b);
  const double l = std::cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const double m = std::cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const double s = std::cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const double lightness = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const double labA = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const double labB = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const double chroma = std::sqrt(labA * labA + labB * labB);
  double hue = std::atan2(labB, labA) * 180 / pi;
  // atan2 gives -180 to 180 degrees; negative angles move up a turn.
  if (hue < 0) hue += 360;
  if (chroma < 0.0001) hue = 0;  // greys have hue 0, whatever rounding noise says
  return {lightness, chroma, hue};
}

CSSColor CSSColor::fromOKLCH(double lightness, double chroma, double hueDegrees) {
  // The grey of the same lightness is the fallback if no chroma tried below fits.
  std::array<double, 3> best = oklchToRGB(lightness, 0, hueDegrees);
  const auto full = oklchToRGB(lightness, chroma, hueDegrees);
  if (isInGamut(full)) {
    best = full;
  } else {
    // Lightness and hue stay; only chroma shrinks, to the largest in-gamut value tried.
    double low = 0, high = chroma;
    // `low` is 0 or a chroma that fitted, `high` one that did not. After 24 halvings a chroma of
    // 0.4 is settled to about 0.00000002.
    for (int step = 0; step < 24; ++step) {
      const double mid = (low + high) * 0.5;
      const auto candidate = oklchToRGB(lightness, mid, hueDegrees);
      if (isInGamut(candidate)) {
        best = candidate;
        low = mid;
      } else {
        high = mid;
      }
    }
  }
  // Still needed after the search: the gamut test lets values slightly outside through, and a
  // lightness above 1 leaves even the grey fallback out of range.
  return opaqueHex(colour::clampUnit(best[0]), colour::clampUnit(best[1]), colour::clampUnit(best[2]));
}

double CSSColor::luminance() const {
  // The weights add up to 1, so white gives 1 and black 0. Alpha plays no part; a translucent
  // colour has to go through `over` first.
  return 0.2126 * colour::linearised(r) + 0.7152 * colour::linearised(g) + 0.0722 * colour::linearised(b);
}

CSSColor CSSColor::over(const CSSColor& background) const {
  // A translucent background is first laid on white, because compositing needs an opaque one.
  // Black at 0.5 over black at 0.5 first makes a background of 0.5, then 0.25.
  if (background.a < 1) return composited(*this, composited(background, opaqueHex(1, 1, 1)));
  return composited(*this, background);
}

}  // namespace tolvu
