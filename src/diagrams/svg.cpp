/*
 * Splits diagram source into numbered lines, turns label and style text into checked pieces,
 * estimates how large labels will be, and writes SVG by appending to a string. Label text goes
 * through labelLines, which splits and decodes it, then textSize for the room it needs, and
 * appendLabel, which escapes it on the way out. Style text goes through parseStyle, which writes
 * out only properties it knows with values that pass a strict check. The functions share no state,
 * but the lines and trimmed texts are views, so the source must outlive them.
 */
#include "diagrams/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "text/utf.h"

namespace tolvu {

namespace diagrams {

namespace {

// A carriage return counts as space, so lines ending in CR LF lose it when trimmed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next code point of valid UTF-8 `text` at `at`, advancing `at`.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(at);
  // The lead byte gives the length and its low bits start the value; each later byte adds six
  // bits. For C3 A9 the length is 2, and 3 shifted by six with 0x29 added gives 0xE9.
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is read only as far as it goes, so nothing past the
  // end is touched.
  if (at + length > text.size()) length = text.size() - at;
  char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(at + k) & 0x3F);
  at += length;
  return c;
}

// Widths in ems, a little above the widest of the common sans and serif faces for each class of
// character.
double characterWidth(char32_t c) {
  if (c < 0x80) {
    if (c == ' ') return 0.34;
    if (c == 'i' || c == 'l' || c == 'j' || c == '.' || c == ',' || c == ':' || c == ';' || c == '\'' || c == '|' ||
        c == '!')
      return 0.34;
    if (c == 'f' || c == 't' || c == 'r' || c == 'I' || c == '(' || c == ')' || c == '[' || c == ']' || c == '-')
      return 0.45;
    if (c == 'm' || c == 'w') return 0.92;
    if (c == 'M' || c == 'W' || c == '@' || c == '%') return 1.0;
    if (c >= 'A' && c <= 'Z') return 0.78;
    return 0.62;
  }
  // These are drawn over or joined to their neighbours and take no room of their own.
  if (c >= 0x0300 && c < 0x0370) return 0;  // combining marks
  if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFE0F) return 0;
  // East Asian wide and full-width characters, and pictographs.
  if ((c >= 0x1100 && c < 0x1200) || (c >= 0x2E80 && c < 0xA500) || (c >= 0xAC00 && c < 0xD7B0) ||
      (c >= 0xF900 && c < 0xFB00) || (c >= 0xFE30 && c < 0xFE50) || (c >= 0xFF00 && c < 0xFF61) ||
      (c >= 0x1F000 && c < 0x1FB00) || c >= 0x20000 || (c >= 0x2600 && c < 0x2800))
    return 1.1;
  return 0.8;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Mermaid writes characters that its syntax would read as "#NAME;" or "#NUMBER;".
std::string decodedEntities(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '#') {
      const std::size_t end = text.find(';', k);
      // At most eight characters may stand between # and the semicolon, so a number is at most
      // 99999999 and cannot overflow 32 bits.
      if (end != std::string_view::npos && end - k <= 9 && end > k + 1) {
        const std::string_view name = text.substr(k + 1, end - k - 1);
        char32_t c = 0;
        if (std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
          for (const char d : name) c = c * 10 + static_cast<char32_t>(d - '0');
        } else {
          static constexpr std::pair<std::string_view, char32_t> names[] = {
              {"quot", '"'}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"nbsp", 0xA0}, {"apos", '\''}, {"semi", ';'}};
          for (const auto& [each, value] : names)
            if (name == each) c = value;
        }
        // An unknown name leaves c at 0 and fails here, as do control characters, surrogates and
        // values beyond Unicode; the # is then copied as plain text.
        if (c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000)) {
          text::appendUtf8(out, c);
          // Goes on after the semicolon without reading the decoded character again, so "#35;35;"
          // becomes "#35;" and not "#".
          k = end;
          continue;
        }
      }
    }
    out += text[k];
  }
  return out;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The blank or end after the word is what keeps "classDef" from matching "class".
bool startsWithWord(std::string_view text, std::string_view word) {
  return text.starts_with(word) && (text.size() == word.size() || isSpace(text[word.size()]));
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<SourceLine> sourceLines(std::string_view source) {
  std::vector<SourceLine> lines;
  std::size_t number = 0;
  // The test is <= so that text after the last newline is read even when empty; start then becomes
  // size() + 1 and the loop ends.
  for (std::size_t start = 0; start <= source.size();) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    ++number;
    const std::string_view line = trimmed(source.substr(start, end - start));
    if (!line.empty() && !line.starts_with("%%")) lines.push_back({line, number});
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> labelLines(std::string_view label) {
  label = trimmed(label);
  // Double quotes go before backticks, so a label wrapped in both loses both. The size test keeps
  // a lone quote from being taken as a pair.
  if (label.size() >= 2 && label.front() == '"' && label.back() == '"') label = label.substr(1, label.size() - 2);
  if (label.size() >= 2 && label.front() == '`' && label.back() == '`') label = label.substr(1, label.size() - 2);
  if (label.size() > kMaxLabelBytes) label = label.substr(0, kMaxLabelBytes);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t k = 0; k < label.size();) {
    // Only a complete tag splits the line; "<break>" fails the test for '>' below and is copied as
    // text.
    if (label[k] == '<' && k + 3 < label.size() && (label[k + 1] == 'b' || label[k + 1] == 'B') &&
        (label[k + 2] == 'r' || label[k + 2] == 'R')) {
      std::size_t end = k + 3;
      while (end < label.size() && label[end] == ' ') ++end;
      if (end < label.size() && label[end] == '/') ++end;
      if (end < label.size() && label[end] == '>') {
        lines.push_back(decodedEntities(trimmed(line)));
        line.clear();
        k = end + 1;
        continue;
      }
    }
    line += label[k];
    ++k;
  }
  // The last line is added even when empty, so the result has at least one line. Entities are
  // decoded after the split, so "#lt;br>" shows as <br> and does not break the line.
  lines.push_back(decodedEntities(trimmed(line)));
  return lines;
}

double textWidth(std::string_view text) {
  double ems = 0;
  for (std::size_t at = 0; at < text.size();) ems += characterWidth(nextCodePoint(text, at));
  // Rounded up to a whole pixel: "mi" is 0.92 + 0.34 = 1.26 ems, 17.64 pixels, so 18.
  return std::ceil(ems * kFontSize);
}

Size textSize(const std::vector<std::string>& lines) {
  // An empty list is still given the height of one line.
  Size size{0, kLineHeight * static_cast<double>(std::max<std::size_t>(lines.size(), 1))};
  for (const std::string& line : lines) size.width = std::max(size.width, textWidth(line));
  return size;
}

std::optional<std::string> safeColour(std::string_view value) {
  value = trimmed(value);
  if (value.empty() || value.size() > 40) return std::nullopt;
  if (value.front() == '#') {
    const std::string_view digits = value.substr(1);
    const std::size_t n = digits.size();
    if ((n == 3 || n == 4 || n == 6 || n == 8) && std::all_of(digits.begin(), digits.end(), isHexDigit))
      return std::string(value);
    return std::nullopt;
  }
  // Any run of letters passes as a keyword; it is not looked up in a list of colours.
  if (std::all_of(value.begin(), value.end(), isLetter)) return lowerAscii(value);
  const std::string lower = lowerAscii(value);
  for (const std::string_view function : {"rgb(", "rgba(", "hsl(", "hsla("}) {
    if (!lower.starts_with(function) || !lower.ends_with(")")) continue;
    const std::string_view inside = std::string_view(lower).substr(function.size(), lower.size() - function.size() - 1);
    // Only digits, separators and the letters of "deg" may stand inside the brackets, so no quote,
    // semicolon or nested function reaches the style attribute.
    if (std::all_of(inside.begin(), inside.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == ' ' || c == '%' || c == '/' || c == 'd' ||
                 c == 'e' || c == 'g';
        }))
      return lower;
  }
  return std::nullopt;
}

std::optional<std::string> safeWidth(std::string_view value) {
  value = trimmed(value);
  if (value.ends_with("px")) value.remove_suffix(2);
  if (value.empty() || value.size() > 6) return std::nullopt;
  // scale is 0 until a point is met, then grows tenfold with each digit: "2.5px" gives width 25
  // and scale 10, so 2.5. A second point finds scale set and is refused.
  double width = 0, scale = 0;
  for (const char c : value) {
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      width = width * 10 + (c - '0');
      if (scale) scale *= 10;
    } else {
      return std::nullopt;
    }
  }
  if (scale) width /= scale;
  return number(std::min(width, 20.0)) + "px";
}

ShapeStyle parseStyle(std::string_view declarations) {
  ShapeStyle style;
  while (!declarations.empty()) {
    std::size_t end = declarations.find_first_of(",;");
    // A comma inside rgb(...) does not end the declaration.
    const std::size_t paren = declarations.find('(');
    // In "fill:rgb(1,2,3),stroke:red" the first comma lies after the bracket opens, so the end
    // moves to the comma after the closing one. With no closing bracket the declaration takes all
    // the rest.
    if (paren != std::string_view::npos && end != std::string_view::npos && paren < end) {
      const std::size_t close = declarations.find(')', paren);
      end = close == std::string_view::npos ? std::string_view::npos : declarations.find_first_of(",;", close);
    }
    const std::string_view declaration = declarations.substr(0, end);
    declarations = end == std::string_view::npos ? std::string_view() : declarations.substr(end + 1);
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = lowerAscii(trimmed(declaration.substr(0, colon)));
    const std::string_view value = trimmed(declaration.substr(colon + 1));
    // SVG paints a shape with fill, so both background properties are written as fill.
    if (property == "fill" || property == "stroke" || property == "background" || property == "background-color") {
      if (const auto colour = safeColour(value))
        style.shape += (property == "stroke" ? "stroke:" : "fill:") + *colour + ";";
    } else if (property == "color") {
      // SVG text is painted with fill too, which is why the text's declarations are kept in a
      // string of their own.
      if (const auto colour = safeColour(value)) style.text += "fill:" + *colour + ";";
    } else if (property == "stroke-width") {
      if (const auto width = safeWidth(value)) style.shape += "stroke-width:" + *width + ";";
    } else if (property == "stroke-dasharray") {
      if (!value.empty() && value.size() < 20 &&
          std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' '; }))
        style.shape += "stroke-dasharray:" + std::string(value) + ";";
    }
  }
  return style;
}

// Double quotes are escaped as well, so the result fits both element text and an attribute in
// double quotes.
void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters have no place in a label (and some none in a page).
        if (static_cast<unsigned char>(c) < 0x20) out += ' ';
        else out += c;
    }
  }
}

void appendNumber(std::string& out, double value) {
  // NaN and infinities become 0 and the rest is clamped, so the product with ten below fits in 64
  // bits.
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, -1e9, 1e9);
  // Rounding comes before the sign is written, so -0.04 gives "0" and not "-0"; 12.5 becomes 125
  // tenths and is written "12.5".
  std::int64_t tenths = std::llround(value * 10);
  if (tenths < 0) {
    out += '-';
    tenths = -tenths;
  }
  out += std::to_string(tenths / 10);
  if (tenths % 10) {
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
  }
}

std::string number(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

void appendLabel(std::string& out, const std::vector<std::string>& lines, Point centre, std::string_view className,
                 std::string_view style) {
  // The block of lines is centred on centre.y: two lines about y = 50 start at 50 - 18 = 32, and
  // the first baseline is at 32 + 9 + 4.9 = 45.9.
  const double top = centre.y - kLineHeight * static_cast<double>(lines.size()) / 2;
  out += "<text class=\"";
  // The class and the style are written as they are, so they must already be fit for an attribute,
  // as the strings from parseStyle are.
  out += className;
  out += '"';
  if (!style.empty()) {
    out += " style=\"";
    out += style;
    out += '"';
  }
  out += " x=\"";
  appendNumber(out, centre.x);
  out += "\" y=\"";
  // Each line's baseline sits a little below the middle of its line box.
  appendNumber(out, top + kLineHeight / 2 + kFontSize * 0.35);
  out += "\">";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines.size() == 1) {
      appendEscaped(out, lines[k]);
      break;
    }
    out += "<tspan x=\"";
    // Each line repeats x, or it would go on from where the line before ended. dy is relative to
    // that line, so the first has none.
    appendNumber(out, centre.x);
    out += '"';
    if (k) out += " dy=\"" + number(kLineHeight) + '"';
    out += '>';
    appendEscaped(out, lines[k]);
    out += "</tspan>";
  }
  out += "</text>";
}

// Leaves the svg element open: the caller adds the shapes and the closing tag. The viewBox repeats
// the rounded width and height, so one unit of the drawing is one CSS pixel at its natural size.
void appendSvgStart(std::string& out, std::string_view kind, Size size, std::string_view title) {
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"diagram diagram-";
  out += kind;
  out += "\" role=\"img\" width=\"";
  appendNumber(out, std::ceil(size.width));
  out += "\" height=\"";
  appendNumber(out, std::ceil(size.height));
  out += "\" viewBox=\"0 0 ";
  appendNumber(out, std::ceil(size.width));
  out += ' ';
  appendNumber(out, std::ceil(size.height));
  out += "\"><title>";
  appendEscaped(out, title);
  out += "</title>";
}

}  // namespace diagrams

}  // namespace tolvu
