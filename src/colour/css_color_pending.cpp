// PENDING: stand-ins until the colour model lands; deleted by that change.
#include "colour/css_color.h"

// Answers the CSSColor interface with fixed values: parse refuses every text, all finds nothing,
// and the conversions yield black or zeros whatever the fields hold.
std::optional<CSSColor> CSSColor::parse(std::u16string_view) { return std::nullopt; }
std::u16string CSSColor::css() const { return u"rgba(0, 0, 0, 1)"; }
std::u16string CSSColor::hex() const { return u"#000000"; }
std::u16string CSSColor::formatted() const { return hex(); }
std::tuple<double, double, double> CSSColor::hsl() const { return {0, 0, 0}; }
std::tuple<double, double, double> CSSColor::oklch() const { return {0, 0, 0}; }
// The default members make this opaque black in lower-case hex notation.
CSSColor CSSColor::fromOKLCH(double, double, double) { return {}; }
double CSSColor::luminance() const { return 0; }
CSSColor CSSColor::over(const CSSColor&) const { return *this; }
std::vector<std::pair<text::Range, CSSColor>> CSSColor::all(std::u16string_view, std::optional<text::Range>) {
  return {};
}
