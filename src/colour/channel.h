#pragma once
// Channel arithmetic shared by the colour model's parser, conversions and formatting.
#include <cmath>

namespace tolvu {

namespace colour {

// !(x >= 0) is also true for NaN, which must become 0 like any negative value.
inline double clampUnit(double x) { return !(x >= 0) ? 0.0 : (x > 1 ? 1.0 : x); }

// A gamma-encoded sRGB channel made linear (threshold 0.04045, the sRGB value).
inline double linearised(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

}  // namespace colour

}  // namespace tolvu
