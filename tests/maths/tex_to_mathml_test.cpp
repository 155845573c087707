#include "maths/tex_to_mathml.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "maths/mathml_check.h"

using namespace tolvu;

namespace {

// The formula's MathML between `<semantics>` and its annotation.
std::string body(std::string_view tex, bool display = false, maths::MacroTable* macros = nullptr) {
  const maths::Typeset typeset = maths::mathml(tex, display, macros);
  if (typeset.html.empty()) return "error: " + typeset.reason;
  const std::size_t start = typeset.html.find("<semantics>") + 11;
  const std::size_t end = typeset.html.find("<annotation");
  return typeset.html.substr(start, end - start);
}

}  // namespace

// The temml comparison (tests/maths/reference) covers the constructs; these are the converter's
// own choices, where two good converters differ or MathML Core needs a particular form.
TEST(TexToMathml, OwnChoices) {
  const struct {
    std::string_view tex, mathml;
  } cases[] = {
      // Styled letters as code points (Core draws no other mathvariant), a run of them one word.
      {"\\mathbb{R}", "<mi>ℝ</mi>"},
      {"\\mathbf{v}_1", "<msub><mi>𝐯</mi><mn>1</mn></msub>"},
      {"\\mathrm{d}x", "<mrow><mi mathvariant=\"normal\">d</mi><mi>x</mi></mrow>"},
      {"\\mathrm{max}", "<mi>max</mi>"},
      {"\\mathcal{H}\\mathfrak{C}", "<mrow><mi>ℋ</mi><mi>ℭ</mi></mrow>"},
      {"\\boldsymbol{\\alpha}\\mathbf{2}", "<mrow><mi>𝜶</mi><mn>𝟐</mn></mrow>"},
      {"\\Gamma", "<mi mathvariant=\"normal\">Γ</mi>"},
      // Numbers keep their decimal point, not a full stop after them.
      {"3.14", "<mn>3.14</mn>"},
      {"2.", "<mrow><mn>2</mn><mo>.</mo></mrow>"},
      {"\\frac12", "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
      // Primes are a superscript, joined with one written after them.
      {"f''", "<msup><mi>f</mi><mo>″</mo></msup>"},
      {"f'^2", "<msup><mi>f</mi><mrow><mo>′</mo><mn>2</mn></mrow></msup>"},
      // \not takes Unicode's negated relation, else a combining long solidus.
      {"\\not=", "<mo>≠</mo>"},
      {"\\not\\in", "<mo>∉</mo>"},
      {"\\not\\prec", "<mo>⊀</mo>"},
      {"\\not\\propto", "<mo>∝̸</mo>"},
      // Text keeps its outer spaces, which MathML would trim, as no-break spaces.
      {"\\text{ if }", "<mtext>\u00a0if\u00a0</mtext>"},
      {"\\text{a\\{b\\}}", "<mtext>a{b}</mtext>"},
      // Limits: below in display for lim, movable for sums (the browser moves them inline).
      {"\\sum_i", "<munder><mo>∑</mo><mi>i</mi></munder>"},
      {"\\int_0", "<msub><mo>∫</mo><mn>0</mn></msub>"},
      {"\\int\\limits_0", "<munder><mo>∫</mo><mn>0</mn></munder>"},
      {"\\lim_n", "<mrow><msub><mi>lim</mi><mi>n</mi></msub><mo>\u2061</mo></mrow>"},
      // Unknown commands are shown, the rest typeset.
      {"\\foo{x}", "<mrow><merror class=\"tex-unknown\"><mtext>\\foo</mtext></merror><mi>x</mi></mrow>"},
      {"\\begin{foo}a\\end{foo}",
       "<mrow><merror class=\"tex-unknown\"><mtext>\\begin{foo}</mtext></merror><mtable><mtr><mtd><mi>a</mi></mtd>"
       "</mtr></mtable><merror class=\"tex-unknown\"><mtext>\\end{foo}</mtext></merror></mrow>"},
      // Rows at the top level make a table; `&` aligns it.
      {"a\\\\b",
       "<mtable displaystyle=\"true\"><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mi>b</mi></mtd></mtr></mtable>"},
      {"a&=b",
       "<mtable displaystyle=\"true\" class=\"tex-aligned\"><mtr><mtd><mi>a</mi></mtd><mtd><mo>=</mo><mi>b</mi></mtd>"
       "</mtr></mtable>"},
      // A trailing \\ makes no empty row.
      {"\\begin{matrix}a\\\\\\end{matrix}", "<mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
      // An equation's tag is shown after it; a label, a target for references, is not.
      {"x\\label{eq}\\tag{1.2}",
       "<mrow><mi>x</mi><mrow><mspace width=\"2em\"></mspace><mtext>(</mtext><mtext>1.2</mtext><mtext>)</mtext>"
       "</mrow></mrow>"},
      {"", "<mrow></mrow>"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.tex), c.mathml) << c.tex;
}

TEST(TexToMathml, DisplayAndAnnotation) {
  EXPECT_EQ(maths::mathml("a<b", true).html,
            "<math display=\"block\"><semantics><mrow><mi>a</mi><mo>&lt;</mo><mi>b</mi></mrow>"
            "<annotation encoding=\"application/x-tex\">a&lt;b</annotation></semantics></math>");
  EXPECT_EQ(maths::mathml("x", false).html.substr(0, 17), "<math><semantics>");
  // The annotation is the source with what cannot stand in a page replaced.
  EXPECT_NE(maths::mathml("x\x01\xff", false).html.find(">x\uFFFD\uFFFD</annotation>"), std::string::npos);
}

TEST(TexToMathml, UnreadableInputGivesTheReason) {
  const struct {
    std::string_view tex, reason;
  } cases[] = {
      {"{a", "a { is never closed"},
      {"a}", "a } closes no group"},
      {"\\frac{a}", "missing argument"},
      {"x^", "missing argument"},
      {"x^1^2", "double superscript"},
      {"x_1_2", "double subscript"},
      {"x^2'", "double superscript"},
      {"\\left( x", "\\left without \\right"},
      {"x \\right)", "\\right without \\left"},
      {"\\left\\foo x \\right)", "\\left needs a delimiter"},
      {"\\begin{matrix} a", "\\begin{matrix} is never ended"},
      {"\\begin{matrix} a \\end{pmatrix}", "\\begin{matrix} ended by \\end{pmatrix}"},
      {"a \\end{matrix}", "\\end without \\begin"},
      {"\\sqrt[3 x", "a [ is never closed"},
      {"\\frac{a & b}{c}", "& inside a group"},
      {"\\newcommand{x}{y}", "a definition needs a command's name"},
      {"\\newcommand{\\a}[1]{#2}", "a definition uses an argument it does not take"},
      {"\\def\\a#1x{y}", "\\def with delimited parameters is not supported"},
  };
  for (const auto& c : cases) {
    const maths::Typeset typeset = maths::mathml(c.tex, false);
    EXPECT_EQ(typeset.html, "") << c.tex;
    EXPECT_EQ(typeset.reason, c.reason) << c.tex;
  }
  EXPECT_EQ(maths::mathmlOrSource("{<b>\"", true),
            "<span class=\"maths-error\" title=\"a { is never closed\">"
            "{&lt;b&gt;&quot;</span>");
}

// A document's text reaches MathML only as escaped text, or as a value of a fixed shape.
TEST(TexToMathml, NoInjection) {
  const std::string_view attacks[] = {
      "\\color{red\" onmouseover=\"alert(1)}{x}",
      "\\color{red}}<script>alert(1)</script>",
      "\\textcolor{#fff\"><script>}{x}",
      "\\textcolor{url(javascript:alert(1))}{x}",
      "\\color[rgb]{1,0,0\"}x",
      "\\text{</mtext><script>alert(1)</script>}",
      "\\text{\\\"><img src=x onerror=alert(1)>}",
      "\\operatorname{\"><svg onload=alert(1)>}",
      "\\mathrm{<iframe>}",
      "\\newcommand{\\x}{</math><script>}\\x",
      "\\newcommand{\\x}[1]{\\color{#1}}\\x{red\"onload=\"y} z",
      "\\begin{array}{l\"onclick=\"x\"|c} a & b \\end{array}",
      "\\begin{</mtable><script>} a \\end{</mtable><script>}",
      "\\hspace{1em\" onload=\"x}",
      "\\kern3em\" onload=\"x",
      "\\<script>",
      "a<b>c&amp;d\"e'f",
      "\\href{javascript:alert(1)}{x}",
      "\\style{color:red}{x} \\class{a}{x} \\htmlId{a}{x}",
  };
  for (const std::string_view tex : attacks) {
    for (const bool display : {false, true}) {
      const std::string html = maths::mathmlOrSource(tex, display);
      // fault() allows only the converter's elements, attributes and value shapes.
      EXPECT_EQ(mathml_check::fault(html).value_or(""), "") << tex << "\n" << html;
    }
  }
}

TEST(TexToMathml, MacrosWithinADocument) {
  maths::MacroTable macros;
  EXPECT_EQ(body("\\newcommand{\\R}{\\mathbb{R}}\\newcommand\\norm[1]{\\lVert #1\\rVert}", false, &macros),
            "<mrow></mrow>");
  EXPECT_EQ(body("\\R^n", false, &macros), "<msup><mi>ℝ</mi><mi>n</mi></msup>");
  EXPECT_EQ(body("\\norm{x}", false, &macros),
            "<mrow><mo stretchy=\"false\">‖</mo><mi>x</mi><mo stretchy=\"false\">‖</mo></mrow>");
  // An optional first argument and its default.
  EXPECT_EQ(body("\\newcommand\\p[2][2]{#2^{#1}}\\p{x}\\p[3]{y}", false, &macros),
            "<mrow><msup><mi>x</mi><mn>2</mn></msup><msup><mi>y</mi><mn>3</mn></msup></mrow>");
  EXPECT_EQ(body("\\def\\f#1#2{#1_#2}\\f ab", false, &macros), "<msub><mi>a</mi><mi>b</mi></msub>");
  EXPECT_EQ(body("\\DeclareMathOperator{\\Tr}{Tr}\\Tr A", false, &macros),
            "<mrow><mi>Tr</mi><mo>\u2061</mo><mi>A</mi></mrow>");
  // A redefinition while the old body is being read: the old tokens stay alive (ASan checks).
  EXPECT_EQ(body("\\newcommand\\a{\\renewcommand\\a{y}x\\a}\\a\\a", false, &macros),
            "<mrow><mi>x</mi><mi>y</mi><mi>y</mi></mrow>");
  // Without a table, nothing is kept.
  EXPECT_EQ(body("\\R"), "<merror class=\"tex-unknown\"><mtext>\\R</mtext></merror>");
}

TEST(TexToMathml, MacroBombsAreBounded) {
  const std::string_view bombs[] = {
      "\\newcommand\\a{\\a}\\a",
      "\\newcommand\\a{x\\a}\\a",
      "\\def\\a{\\a\\a}\\a",
      "\\newcommand\\a{xxxxxxxxxx}\\newcommand\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}"
      "\\newcommand\\c{\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b}\\newcommand\\d{\\c\\c\\c\\c\\c\\c\\c\\c\\c\\c}"
      "\\newcommand\\e{\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d}\\newcommand\\f{\\e\\e\\e\\e\\e\\e\\e\\e\\e\\e}\\f",
      "\\newcommand\\d[1]{#1#1}\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{\\d{x}}}}}}}}}}}}}}}"
      "}}}",
  };
  for (const std::string_view tex : bombs)
    EXPECT_EQ(maths::mathml(tex, false).reason, "macro expansion too large") << tex;
  // A document's definitions do not lift the bound of a later formula.
  maths::MacroTable macros;
  maths::mathml(
      "\\newcommand\\a{xxxxxxxxxxxxxxxx}\\newcommand\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}"
      "\\newcommand\\c{\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b}",
      false, &macros);
  EXPECT_EQ(maths::mathml("\\b", false, &macros).reason, "");
  EXPECT_EQ(maths::mathml("\\c\\c", false, &macros).reason, "macro expansion too large");
  // A bomb spends the page's spare allowance: the next formula has only its own share until the
  // formulas after it have left some unused (here, 20 bytes of plain TeX give 320 tokens).
  EXPECT_EQ(maths::mathml("\\def\\z{\\z\\z}\\z", false, &macros).reason, "macro expansion too large");
  EXPECT_EQ(maths::mathml("\\b", false, &macros).reason, "macro expansion too large");
  EXPECT_EQ(maths::mathml("x + y + z + w + v + u", false, &macros).reason, "");
  EXPECT_EQ(maths::mathml("\\b", false, &macros).reason, "");
  // Ordinary use of a macro many times is not a bomb.
  std::string many = "\\newcommand\\v[1]{\\mathbf{#1}}";
  for (int i = 0; i < 2000; ++i) many += "\\v{x}+";
  EXPECT_EQ(maths::mathml(many, false).reason, "");
}

TEST(TexToMathml, NestingIsBounded) {
  const auto nested = [](std::string_view open, std::string_view inner, std::string_view close, std::size_t n) {
    std::string tex;
    for (std::size_t i = 0; i < n; ++i) tex += open;
    tex += inner;
    for (std::size_t i = 0; i < n; ++i) tex += close;
    return tex;
  };
  const struct {
    std::string_view open, close;
  } kinds[] = {{"{", "}"},         {"\\frac{", "}{y}"},     {"\\sqrt{", "}"},
               {"x^{", "}"},       {"\\left(", "\\right)"}, {"\\begin{matrix}", "\\end{matrix}"},
               {"\\mathbf{", "}"}, {"\\color{red}{", "}"},  {"\\not", ""},
               {"\\text{", "}"},   {"a\\over{", "}"},       {"\\mathrel{", "}"}};
  for (const auto& k : kinds) {
    const maths::Typeset shallow = maths::mathml(nested(k.open, "x", k.close, 8), true);
    EXPECT_EQ(shallow.reason, "") << k.open;
    EXPECT_EQ(mathml_check::fault(shallow.html).value_or(""), "") << k.open;
    for (const std::size_t n : {100, 100000}) {
      const maths::Typeset deep = maths::mathml(nested(k.open, "x", k.close, n), true);
      if (k.open == "\\text{") continue;  // text reads its braces as text: no nesting at all
      EXPECT_EQ(deep.reason, "nested too deeply") << k.open << " " << n;
    }
  }
  // Through macros too, where the input itself is flat.
  EXPECT_EQ(maths::mathml("\\newcommand\\a{{\\a}}\\a", false).reason, "nested too deeply");
}

// Long formulas of every construct take time in proportion to their size: CTest's limit for
// Pathological* tests bounds it, and the stack holds.
TEST(PathologicalMaths, StayNearLinear) {
  const std::string_view pieces[] = {"x^2+",
                                     "\\frac{a}{b}",
                                     "\\left(x\\right)",
                                     "\\begin{matrix}a&b\\\\c&d\\end{matrix}",
                                     "{",
                                     "}",
                                     "\\text{ab}",
                                     "\\mathbf{xyz}",
                                     "'",
                                     "\\color{red}",
                                     "a\\over b",
                                     "\\\\",
                                     "&",
                                     "\\foo",
                                     "\\newcommand\\q{\\q}",
                                     "3.1415",
                                     "[",
                                     "]",
                                     "\\sqrt[",
                                     "\\left.",
                                     "\\right.",
                                     "\\not",
                                     "^",
                                     "_"};
  for (const std::string_view piece : pieces) {
    std::string tex;
    while (tex.size() < 1'000'000) tex += piece;
    const maths::Typeset typeset = maths::mathml(tex, true);
    EXPECT_LT(typeset.html.size(), 80 * tex.size()) << piece;
  }
}
