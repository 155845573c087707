/*
 * Holds the style rules that go with typeset maths, as one block of CSS text in static storage.
 * The selectors name the classes that the MathML writer puts on its tables, enclosures and error
 * elements, so a class renamed on one side loses its look without any error.
 */
#include "maths/scope.h"

namespace tolvu {

namespace maths {

std::string_view stylesheet() {
  // The system's maths fonts first (macOS has STIX Two Math, Linux distributions Latin Modern,
  // STIX or Libertinus), then the generic family. Display maths scrolls rather than overflowing
  // a narrow column. Unknown commands and unreadable formulas take the page's alert red.
  static constexpr std::string_view css =
      "\nmath { font-family: \"STIX Two Math\", \"Latin Modern Math\", \"Libertinus Math\", \"TeX Gyre Termes Math\","
      " \"Cambria Math\", \"Noto Sans Math\", math; font-size: 1.1em; }\n"
      "math[display=\"block\"] { display: block math; margin: 0.6em 0; overflow-x: auto; overflow-y: hidden;"
      " padding: 0.1em 0; }\n"
      ".math-display { overflow-x: auto; }\n"
      "mtable.tex-aligned > mtr > mtd:nth-child(odd) { text-align: right; padding-right: 0; }\n"
      "mtable.tex-aligned > mtr > mtd:nth-child(even) { text-align: left; padding-left: 0; }\n"
      "mtable.tex-aligned > mtr > mtd:nth-child(odd):not(:first-child) { padding-left: 2em; }\n"
      "mtable.tex-cases > mtr > mtd { text-align: left; padding-left: 0; }\n"
      "mtable.tex-cases > mtr > mtd + mtd { padding-left: 1em; }\n"
      "mtd.tex-left { text-align: left; } mtd.tex-right { text-align: right; }\n"
      "mtable.tex-small > mtr > mtd { padding: 0 0.2em; }\n"
      "menclose.tex-cancel, menclose.tex-bcancel, menclose.tex-xcancel, menclose.tex-sout { padding: 0 0.1em; }\n"
      "menclose.tex-cancel { background: linear-gradient(to top left, transparent calc(50% - 0.6px),"
      " currentColor calc(50% - 0.6px), currentColor calc(50% + 0.6px), transparent calc(50% + 0.6px)); }\n"
      "menclose.tex-bcancel { background: linear-gradient(to top right, transparent calc(50% - 0.6px),"
      " currentColor calc(50% - 0.6px), currentColor calc(50% + 0.6px), transparent calc(50% + 0.6px)); }\n"
      "menclose.tex-xcancel { background: linear-gradient(to top left, transparent calc(50% - 0.6px),"
      " currentColor calc(50% - 0.6px), currentColor calc(50% + 0.6px), transparent calc(50% + 0.6px)),"
      " linear-gradient(to top right, transparent calc(50% - 0.6px), currentColor calc(50% - 0.6px),"
      " currentColor calc(50% + 0.6px), transparent calc(50% + 0.6px)); }\n"
      "menclose.tex-sout { background: linear-gradient(transparent calc(50% - 0.6px), currentColor"
      " calc(50% - 0.6px), currentColor calc(50% + 0.6px), transparent calc(50% + 0.6px)); }\n"
      "menclose.tex-boxed { border: 1px solid currentColor; padding: 0.2em 0.3em; }\n"
      "menclose.tex-overline { border-top: 0.06em solid currentColor; padding-top: 0.12em; }\n"
      "menclose.tex-underline { border-bottom: 0.06em solid currentColor; padding-bottom: 0.12em; }\n"
      "merror.tex-unknown { color: #c5162a; background: none; border: 0; }\n"
      ".maths-error { color: #c5162a; font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace;"
      " font-size: 0.9em; text-decoration: underline wavy; text-decoration-thickness: 1px; }\n"
      "@media (prefers-color-scheme: dark) { merror.tex-unknown, .maths-error { color: #ff7b72; } }\n"
      "@media print { math { color: #000; } merror.tex-unknown, .maths-error { color: #b00020; } }\n";
  // The view points at a static array, so it stays valid after the return and nothing is copied.
  return css;
}

}  // namespace maths

}  // namespace tolvu
