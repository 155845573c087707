#pragma once
// TeX maths to MathML Core, with no script in the page: mathml(tex, display) -> `<math>` or error.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvu {

namespace maths {

// The commands a document defines with `\newcommand`, `\def` or `\DeclareMathOperator`, kept from
// one formula to the next of the same page. Whatever a definition refers to lives here too.
class MacroTable {
 public:
  MacroTable();
  ~MacroTable();
  MacroTable(const MacroTable&) = delete;
  MacroTable& operator=(const MacroTable&) = delete;

 private:
  friend class Parser;
  struct Macro;
  std::unordered_map<std::string_view, std::unique_ptr<Macro>> macros_;  // by name
  // The formulas that defined something: every token of a definition points into one of them.
  std::vector<std::unique_ptr<std::string>> sources_;
  // Expansion a formula may use beyond its own share (16 tokens a byte): what the formulas before
  // it left unused, up to a cap, so that a page of small macro bombs stays within its share too.
  std::size_t spare_ = kSpareExpansion;
  static constexpr std::size_t kSpareExpansion = 1024;
};

struct Typeset {
  std::string html;    // the `<math>` element; empty when the TeX cannot be read
  std::string reason;  // why it cannot, for a title: "a { is never closed", "nested too deeply"...
};

// The formula as a `<math>` element (display="block" for display maths) holding its TeX as an
// annotation, or, for TeX that cannot be read, no html and the reason. Commands it does not know
// come out as red source text with the rest typeset. Time and size are linear in the TeX (macro
// expansion included: a formula may expand 16 tokens a byte, plus what the page's earlier formulas
// left unused), nesting is bounded by kMaxDepth, and everything written is escaped.
Typeset mathml(std::string_view tex, bool display, MacroTable* macros = nullptr);

// The HTML to put inside a maths element: the `<math>` element, or the escaped source in a
// `<span class="maths-error" title="REASON">`.
std::string mathmlOrSource(std::string_view tex, bool display, MacroTable* macros = nullptr);

// How deep constructs may stand within each other (groups, arguments, scripts, environments,
// \left...\right); deeper TeX is "nested too deeply".
inline constexpr std::size_t kMaxDepth = 60;

}  // namespace maths

}  // namespace tolvu
