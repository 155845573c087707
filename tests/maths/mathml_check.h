#pragma once
// What the TeX converter may write, checked from outside it, for the tests and the fuzz target:
// one `<math>` element (or the source in a `<span class="maths-error">`) whose markup closes
// (html_shape::unclosedMarkup), whose tree is the tree an HTML parser builds of it
// (html_shape::misbuiltTree), and which holds only MathML Core's elements, the attributes the
// converter writes and values of their shapes: no document can bring an element, an attribute or
// an address of its own.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "../gfm/html_shape.h"

namespace mathml_check {

inline bool isColour(std::string_view v) {
  if (v.empty()) return false;
  if (v[0] == '#') {
    const std::size_t n = v.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    for (const char c : v.substr(1))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
  }
  for (const char c : v)
    if (!html_shape::isAsciiAlpha(c)) return false;
  return true;
}

// A CSS length as the converter writes one: a decimal and a unit, or calc(N em / 18).
inline bool isLength(std::string_view v) {
  if (v.starts_with("calc(") && v.ends_with("em / 18)")) v = v.substr(5, v.size() - 13);
  std::size_t i = v.starts_with("-") ? 1 : 0;
  const std::size_t digits = i;
  while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) ++i;
  if (i == digits) return false;
  const std::string_view unit = v.substr(i);
  return unit.empty() || unit == "em" || unit == "ex" || unit == "pt" || unit == "px" || unit == "cm" || unit == "mm" ||
         unit == "in";
}

// The first fault of `html`, or nullopt.
inline std::optional<std::string> fault(std::string_view html) {
  if (auto f = html_shape::unclosedMarkup(html)) return "markup: " + *f;
  if (auto f = html_shape::misbuiltTree(html)) return "tree: " + *f;
  static const std::set<std::string, std::less<>> elements{
      "math",   "semantics", "annotation", "mrow",   "mi",     "mn",         "mo",       "mtext",   "mspace",
      "msub",   "msup",      "msubsup",    "munder", "mover",  "munderover", "mfrac",    "msqrt",   "mroot",
      "mtable", "mtr",       "mtd",        "mstyle", "merror", "mpadded",    "mphantom", "menclose"};
  static const std::set<std::string, std::less<>> classes{
      "tex-unknown", "tex-aligned", "tex-cases", "tex-small", "tex-left",     "tex-right",    "tex-cancel",
      "tex-bcancel", "tex-xcancel", "tex-boxed", "tex-sout",  "tex-overline", "tex-underline"};
  const html_shape::Reading reading = html_shape::readMarkup(html);
  bool first = true;
  for (const html_shape::Token& t : reading.tokens) {
    if (t.kind == html_shape::Token::Kind::comment) return "a comment";
    if (t.kind != html_shape::Token::Kind::startTag) continue;
    if (first && t.name == "span") {
      // The source of what could not be read: a class, a title and text, nothing inside.
      if (reading.tokens.size() > 3) return "an element inside maths-error";
      for (const auto& [name, value] : t.attributes)
        if (!(name == "class" && value == "maths-error") && name != "title") return "span attribute " + name;
      return std::nullopt;
    }
    if (first && t.name != "math") return "the root is " + t.name;
    first = false;
    if (!elements.count(t.name)) return "element " + t.name;
    for (const auto& [name, value] : t.attributes) {
      bool ok = false;
      if (name == "display") ok = value == "block";
      else if (name == "class") ok = classes.count(value) > 0;
      else if (name == "mathvariant") ok = value == "normal";
      else if (name == "stretchy" || name == "fence" || name == "accent" || name == "accentunder" ||
               name == "displaystyle" || name == "symmetric")
        ok = value == "true" || value == "false";
      else if (name == "form") ok = value == "prefix" || value == "infix" || value == "postfix";
      else if (name == "linethickness" || name == "scriptlevel")
        ok = value.size() == 1 && value[0] >= '0' && value[0] <= '2';
      else if (name == "width" || name == "height" || name == "depth" || name == "lspace" || name == "rspace" ||
               name == "minsize" || name == "maxsize")
        ok = isLength(value);
      else if (name == "notation")
        ok = value == "updiagonalstrike" || value == "downdiagonalstrike" || value == "box" || value == "top" ||
             value == "bottom" || value == "horizontalstrike" || value == "updiagonalstrike downdiagonalstrike";
      else if (name == "mathcolor") ok = isColour(value);
      else if (name == "encoding") ok = t.name == "annotation" && value == "application/x-tex";
      if (!ok) return "attribute " + name + "=\"" + std::string(value) + "\" on " + t.name;
    }
  }
  if (first) return "no element";
  return std::nullopt;
}

}  // namespace mathml_check
