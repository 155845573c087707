#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "colour/channel.h"
#include "colour/css_color.h"
#include "text/numbers.h"

namespace tolvu {

namespace {

// x × 255 rounded half away from zero. Colours built field by field may hold anything, so the
// channel is clamped first: the conversion to an integer then always has a value in 0-255.
unsigned byteOf(double channel) { return static_cast<unsigned>(std::lround(colour::clampUnit(channel) * 255)); }

void appendByte(std::u16string& out, double channel) { text::appendDecimal(out, byteOf(channel)); }

// The nearest integer, halves away from zero; -0.4 shows as 0, not -0.
void appendRounded(std::u16string& out, double value) {
  const double rounded = std::round(value);
  if (std::isfinite(rounded) && std::fabs(rounded) < 1e15) text::appendDecimal(out, static_cast<std::int64_t>(rounded));
  else out += text::fixed(rounded, 0);
}

// printf's "%.<decimals>f" (the exact binary value rounded, ties to even), then trailing zeros
// after the point and a bare point removed: 0.5, 1, 0.33, 0.12 for 0.125.
std::u16string trim(double value, int decimals) {
  std::u16string out = text::fixed(value, decimals);
  if (out.find(u'.') != std::u16string::npos)
    while (out.back() == u'0') out.pop_back();
  if (!out.empty() && out.back() == u'.') out.pop_back();
  return out;
}

}  // namespace

std::u16string CSSColor::css() const {
  std::u16string out = u"rgba(";
  appendByte(out, r);
  out += u", ";
  appendByte(out, g);
  out += u", ";
  appendByte(out, b);
  out += u", ";
  out += trim(a, 2);
  out += u')';
  return out;
}

std::u16string CSSColor::hex() const {
  std::u16string out = u"#";
  out += text::hexByte(byteOf(r));
  out += text::hexByte(byteOf(g));
  out += text::hexByte(byteOf(b));
  if (a < 1) out += text::hexByte(byteOf(a));  // an opaque colour never gets alpha digits
  if (!uppercase)
    for (char16_t& unit : out)
      if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit - u'A' + u'a');
  return out;
}

std::u16string CSSColor::formatted() const {
  if (format == Format::hex) return hex();  // hex carries its own alpha digits
  std::u16string out;
  switch (format) {
    case Format::rgb:
      out = u"rgb(";
      appendByte(out, r);
      out += u' ';
      appendByte(out, g);
      out += u' ';
      appendByte(out, b);
      break;
    case Format::hsl: {
      const auto [hue, saturation, lightness] = hsl();
      out = u"hsl(";
      appendRounded(out, hue);
      out += u' ';
      appendRounded(out, saturation * 100);
      out += u"% ";
      appendRounded(out, lightness * 100);
      out += u'%';
      break;
    }
    case Format::oklch: {
      const auto [lightness, chroma, hue] = oklch();
      out = u"oklch(";
      out += trim(lightness, 3);
      out += u' ';
      out += trim(chroma, 3);
      out += u' ';
      out += trim(hue, 1);
      break;
    }
    case Format::hex: break;
  }
  // Always the modern notation: spaces, and alpha after a slash only when translucent.
  if (a < 1) {
    out += u" / ";
    out += trim(a, 2);
  }
  out += u')';
  return out;
}

}  // namespace tolvu
