#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour/channel.h"
#include "colour/css_color.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace tolvu {

namespace {

using Format = CSSColor::Format;

bool isAscii(std::u16string_view text) {
  for (char16_t unit : text)
    if (unit >= 0x80) return false;
  return true;
}

// "#" and 3, 4, 6 or 8 ASCII hex digits, the short forms not all decimal. Counting UTF-16 units
// here gives the verdict counting characters would: only a text of ASCII hex digits can pass, and
// each of those is a character of its own.
std::optional<CSSColor> hexColour(std::u16string_view digits) {
  const std::size_t count = digits.size();
  if (count != 3 && count != 4 && count != 6 && count != 8) return std::nullopt;
  const bool isShort = count <= 4;
  std::uint32_t value = 0;
  bool hasLetter = false, uppercase = false;
  for (char16_t digit : digits) {
    const int nibble = text::hexDigitValue(digit);
    if (nibble < 0) return std::nullopt;
    hasLetter = hasLetter || nibble >= 10;
    uppercase = uppercase || (digit >= u'A' && digit <= u'F');
    value = value << 4 | static_cast<std::uint32_t>(nibble);
    if (isShort) value = value << 4 | static_cast<std::uint32_t>(nibble);  // f0c is ff00cc
  }
  // #123 and #2024 are far more often numbers (issues, years) than colours.
  if (isShort && !hasLetter) return std::nullopt;
  if (count == 3 || count == 6) value = value << 8 | 0xFF;
  CSSColor colour;
  colour.r = static_cast<double>(value >> 24 & 0xFF) / 255;
  colour.g = static_cast<double>(value >> 16 & 0xFF) / 255;
  colour.b = static_cast<double>(value >> 8 & 0xFF) / 255;
  colour.a = static_cast<double>(value & 0xFF) / 255;
  colour.format = Format::hex;
  colour.uppercase = uppercase;
  return colour;
}

// The notation a function name selects, in any letter case.
std::optional<Format> formatNamed(std::u16string_view name) {
  // Lower-casing never shortens a text and no name is longer than five code points, so a longer
  // name needs no lower-casing to be refused.
  if (name.size() > 10) return std::nullopt;
  std::u16string lower;
  if (isAscii(name)) {
    lower.assign(name);
    for (char16_t& unit : lower)
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  } else {
    lower = text::toLower(name);  // the Kelvin sign, for one, lower-cases to k
  }
  if (lower == u"rgb" || lower == u"rgba") return Format::rgb;
  if (lower == u"hsl" || lower == u"hsla") return Format::hsl;
  if (lower == u"oklch") return Format::oklch;
  return std::nullopt;
}

// A unit that is a character of its own, not a part of one (a combining mark after it, say).
bool isWholeCharacter(std::u16string_view text, std::size_t offset) {
  return text::isCharacterBoundary(text, offset) && text::isCharacterBoundary(text, offset + 1);
}

// The argument tokens: "," and " " separate (repeats make no empty tokens) and "/" is a token of
// its own wherever it stands. Tabs and everything else stay inside tokens.
std::vector<std::u16string_view> tokens(std::u16string_view arguments) {
  std::vector<std::u16string_view> out;
  std::size_t start = 0;  // first unit of the token being read
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char16_t unit = arguments[i];
    if (unit != u',' && unit != u' ' && unit != u'/') continue;
    if (!isWholeCharacter(arguments, i)) continue;
    if (i > start) out.push_back(arguments.substr(start, i - start));
    if (unit == u'/') out.push_back(arguments.substr(i, 1));
    start = i + 1;
  }
  if (arguments.size() > start) out.push_back(arguments.substr(start));
  return out;
}

// "none" is 0, "n%" is that share of `reference`, anything else a plain number.
std::optional<double> number(std::u16string_view token, double reference) {
  if (token == u"none") return 0.0;
  if (!token.empty() && token.back() == u'%') {
    const auto share = text::parseDouble(token.substr(0, token.size() - 1));
    if (!share) return std::nullopt;
    return reference * (*share / 100);
  }
  return text::parseDouble(token);
}

// An angle in degrees, not reduced to a turn. "grad" is tried before "rad", which it ends with.
std::optional<double> angle(std::u16string_view token) {
  if (token == u"none") return 0.0;
  static constexpr struct {
    std::u16string_view suffix;
    double degrees;
  } units[] = {{u"deg", 1}, {u"grad", 0.9}, {u"rad", 57.29577951308232}, {u"turn", 360}};
  for (const auto& unit : units) {
    if (!token.ends_with(unit.suffix)) continue;
    const auto value = text::parseDouble(token.substr(0, token.size() - unit.suffix.size()));
    if (!value) return std::nullopt;
    return *value * unit.degrees;
  }
  return text::parseDouble(token);
}

// One HSL channel (n: 0 red, 8 green, 4 blue) of hue h (in twelfths of a turn), before clamping.
// A hue that is not a number, or infinite, leaves t not a number, and the clamp makes the channel 0.
double hslChannel(double n, double h, double saturationShare, double lightness) {
  double k = std::fmod(n + h, 12);
  if (k < 0) k += 12;
  double t = std::min(k - 3, 9 - k);
  if (t < -1) t = -1;
  else if (t > 1) t = 1;
  return lightness - saturationShare * t;
}

}  // namespace

std::optional<CSSColor> CSSColor::parse(std::u16string_view input) {
  const std::u16string_view trimmed = text::trim(input);
  if (trimmed.empty()) return std::nullopt;
  // A "#" carrying a combining mark is no "#", but then no reading makes a colour of the rest.
  if (trimmed.front() == u'#') return hexColour(trimmed.substr(1));

  if (trimmed.back() != u')') return std::nullopt;
  const std::size_t open = trimmed.find(u'(');
  if (open == std::u16string_view::npos) return std::nullopt;
  const auto format = formatNamed(trimmed.substr(0, open));
  if (!format) return std::nullopt;
  // Either parenthesis may be part of a larger character (a prepended mark before ")", a
  // combining mark after "("), and is then no parenthesis.
  if (!text::hasSuffix(trimmed, u")") || !isWholeCharacter(trimmed, open)) return std::nullopt;

  const auto all = tokens(trimmed.substr(open + 1, trimmed.size() - open - 2));
  std::vector<std::u16string_view> components;
  std::optional<std::u16string_view> alphaToken;
  std::size_t slash = 0;
  while (slash < all.size() && all[slash] != u"/") ++slash;
  if (slash < all.size()) {
    components.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(slash));
    if (slash + 1 < all.size()) alphaToken = all[slash + 1];  // anything after it is ignored
  } else if (all.size() == 4) {
    components.assign(all.begin(), all.begin() + 3);  // the legacy rgba(r, g, b, a)
    alphaToken = all[3];
  } else {
    components = all;
  }
  if (components.size() != 3) return std::nullopt;

  CSSColor colour;
  colour.format = *format;
  colour.uppercase = false;
  if (alphaToken) {
    const auto alpha = number(*alphaToken, 1);
    if (!alpha) return std::nullopt;
    colour.a = colour::clampUnit(*alpha);
  }

  switch (*format) {
    case Format::rgb: {
      double* channels[] = {&colour.r, &colour.g, &colour.b};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto value = number(components[i], 255);
        if (!value) return std::nullopt;
        *channels[i] = colour::clampUnit(*value / 255);
      }
      break;
    }
    case Format::hsl: {
      const auto hue = angle(components[0]);
      const auto saturation = number(components[1], 100);
      const auto lightness = number(components[2], 100);
      if (!hue || !saturation || !lightness) return std::nullopt;
      const double s = *saturation / 100, l = *lightness / 100, h = *hue / 30;
      const double share = std::min(l, 1 - l) * s;
      colour.r = colour::clampUnit(hslChannel(0, h, share, l));
      colour.g = colour::clampUnit(hslChannel(8, h, share, l));
      colour.b = colour::clampUnit(hslChannel(4, h, share, l));
      break;
    }
    case Format::oklch: {
      const auto lightness = number(components[0], 1);
      const auto chroma = number(components[1], 0.4);
      const auto hue = angle(components[2]);
      if (!lightness || !chroma || !hue) return std::nullopt;
      // No gamut mapping: each channel is clamped on its own, which can shift the hue.
      const auto rgb = oklchToRGB(*lightness, *chroma, *hue);
      colour.r = colour::clampUnit(rgb[0]);
      colour.g = colour::clampUnit(rgb[1]);
      colour.b = colour::clampUnit(rgb[2]);
      break;
    }
    case Format::hex: return std::nullopt;  // no function name selects it
  }
  return colour;
}

}  // namespace tolvu
