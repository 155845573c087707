#pragma once
// What every kind of diagram shares: reading its lines, measuring its labels, writing SVG.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagrams/diagrams.h"

namespace tolvu {

namespace diagrams {

// Limits that keep every drawing bounded: larger sources are problems, not slow drawings.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{1} << 19;
inline constexpr std::size_t kMaxNodes = 5000;
inline constexpr std::size_t kMaxEdges = 10000;
inline constexpr std::size_t kMaxLabelBytes = 2000;

// The size labels are set in, in CSS pixels, and the height of one of their lines.
inline constexpr double kFontSize = 14;
inline constexpr double kLineHeight = 18;

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};

// The source's lines, each trimmed of spaces and tabs, with %% comments and blank lines dropped;
// the number of each line (from 1) is kept for problems.
struct SourceLine {
  std::string_view text;
  std::size_t number = 0;
};
std::vector<SourceLine> sourceLines(std::string_view source);

std::string_view trimmed(std::string_view text);
bool startsWithWord(std::string_view text, std::string_view word);  // the word, then a space or the end
// The text lower-cased (ASCII letters only).
std::string lowerAscii(std::string_view text);

// A label's lines: split at <br>, <br/> and <br /> (any case);
// surrounding double quotes dropped; a few of Mermaid's entity codes (#quot; #35; ...) decoded.
std::vector<std::string> labelLines(std::string_view label);

// A conservative width, in pixels, of `text` set at kFontSize in the page's sans or serif font:
// wide enough for the widest of their common faces, so that a label stays inside its shape.
double textWidth(std::string_view text);
// The size of a label's lines, without padding.
Size textSize(const std::vector<std::string>& lines);

// A CSS colour from a diagram's style text, made safe to write into a style attribute: a hex,
// rgb(), rgba(), hsl() or hsla() colour, or a colour keyword; nullopt for anything else.
std::optional<std::string> safeColour(std::string_view value);
// A length such as "2px" or "4" made safe, in pixels up to 20; nullopt for anything else.
std::optional<std::string> safeWidth(std::string_view value);
// A style text ("fill:#f9f,stroke:#333,stroke-width:4px,color:#fff") as the declarations of a
// style attribute for a shape and for its text, keeping only fill, stroke, stroke-width and color.
struct ShapeStyle {
  std::string shape;  // "fill:#f9f;stroke:#333;"
  std::string text;   // "fill:#fff;"
};
ShapeStyle parseStyle(std::string_view declarations);

// Writing SVG text.
void appendEscaped(std::string& out, std::string_view text);  // & < > " escaped, invalid UTF-8 replaced
void appendNumber(std::string& out, double value);            // tenths, no exponent: "12.5", "-3"
std::string number(double value);
// <text> of a label's lines centred on `centre`, with class `className` and style `style`.
void appendLabel(std::string& out, const std::vector<std::string>& lines, Point centre, std::string_view className,
                 std::string_view style = {});
// The opening of an <svg> of `size` with class "diagram diagram-KIND" and its <title>.
void appendSvgStart(std::string& out, std::string_view kind, Size size, std::string_view title);

// The diagrams of each kind, from their lines (the first names the kind).
Drawing drawFlowchart(const std::vector<SourceLine>& lines, std::string_view title);
Drawing drawStateDiagram(const std::vector<SourceLine>& lines, std::string_view title);
Drawing drawSequence(const std::vector<SourceLine>& lines, std::string_view title);
Drawing drawClassDiagram(const std::vector<SourceLine>& lines, std::string_view title);
Drawing drawPie(const std::vector<SourceLine>& lines, std::string_view title);

}  // namespace diagrams

}  // namespace tolvu
