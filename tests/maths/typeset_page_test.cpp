// Maths typeset in pages: on request in Tolvu's dialect (whose default page is unchanged), by
// default in GitHub's, through every way of asking (options, settings file, query, C API).
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "maths/mathml_check.h"
#include "preview/pipeline.h"
#include "preview/settings.h"
#include "tolvu/tolvu.h"
#include "tree/rules.h"

using namespace tolvu;

namespace {

bool holds(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }

// Each formula uses a different way of writing maths: inline dollars, a `$$` block and a fenced
// math block. Their contents differ too, so the later checks for `<msup>`, `<mfrac>` and `<msqrt>`
// can each be met only by their own formula.
const std::string kDocument = "# Maths\n\nInline $x^2$ here.\n\n$$\n\\frac{a}{b}\n$$\n\n```math\n\\sqrt{x}\n```\n";

std::string page(const std::string& text, RenderOptions options) { return renderPage(text, "notes.md", options); }

// Passing std::nullopt for `maths` leaves the choice to the dialect's default; a value overrides
// that default.
RenderOptions with(Dialect dialect, std::optional<MathsOutput> maths) {
  RenderOptions options;
  options.dialect = dialect;
  options.maths = maths;
  return options;
}

// Each <math> element of `html`, whole.
std::vector<std::string> mathElements(const std::string& html) {
  std::vector<std::string> found;
  // The search is by text, and going on from `at + 1` is enough to leave the current tag behind.
  // The class names "math-inline" and "math-display" do not match, having no "<" before them.
  for (std::size_t at = html.find("<math"); at != std::string::npos; at = html.find("<math", at + 1)) {
    const std::size_t end = html.find("</math>", at);
    // An element that is never closed ends the scan and is left out, so the count of three below
    // would fall short.
    if (end == std::string::npos) break;
    // The 7 is the length of "</math>", so the closing tag is kept: for "<math>x</math>" at 0,
    // `end` is 7 and 14 characters are copied.
    found.push_back(html.substr(at, end + 7 - at));
  }
  return found;
}

}  // namespace

TEST(TypesetMaths, EachDialectsDefault) {
  const std::string tolvu = page(kDocument, {});
  // Comparing whole pages shows that asking for source in this dialect gives exactly what asking
  // for nothing gives.
  EXPECT_EQ(tolvu, page(kDocument, with(Dialect::tolvu, MathsOutput::source)));
  EXPECT_FALSE(holds(tolvu, "<math")) << tolvu;
  // The style rule for maths must be absent too, not only the elements.
  EXPECT_FALSE(holds(tolvu, "math {"));
  EXPECT_TRUE(holds(tolvu, "<span class=\"math-inline\">x^2</span>"));

  for (const Dialect dialect : allDialects) {
    // GitHub's dialect is given no choice, so its own default is what gets tested; any other
    // dialect has to ask for MathML.
    const std::string typeset =
        page(kDocument, dialect == Dialect::github ? with(dialect, std::nullopt) : with(dialect, MathsOutput::mathml));
    EXPECT_TRUE(holds(typeset, "math { font-family:")) << rawValue(dialect);
    EXPECT_TRUE(holds(typeset, "<span class=\"math-inline\"><math><semantics><msup>")) << typeset;
    EXPECT_TRUE(holds(typeset, "<div class=\"math-display\"><math display=\"block\"><semantics><mfrac>")) << typeset;
    EXPECT_TRUE(holds(typeset, "<div class=\"math-display\"><math display=\"block\"><semantics><msqrt>")) << typeset;
    const auto elements = mathElements(typeset);
    EXPECT_EQ(elements.size(), 3u) << rawValue(dialect);
    // No fault becomes an empty string, so a failure prints the fault itself beside the element.
    for (const std::string& element : elements) EXPECT_EQ(mathml_check::fault(element).value_or(""), "") << element;
  }
  const std::string source = page(kDocument, with(Dialect::github, MathsOutput::source));
  EXPECT_FALSE(holds(source, "<math")) << source;
  EXPECT_FALSE(holds(source, "math {"));
}

TEST(TypesetMaths, DefinitionsHoldForTheRestOfThePageOnly) {
  // The macro is defined in a paragraph's inline formula, then used in a list item and in a
  // display block, so it has to outlive the block that defines it.
  const std::string text = "$\\newcommand{\\R}{\\mathbb{R}}$ Then:\n\n- $x \\in \\R$\n\n$$\n\\R^n\n$$\n";
  for (const Dialect dialect : allDialects) {
    const std::string html = page(text, with(dialect, MathsOutput::mathml));
    EXPECT_TRUE(holds(html, "<mi>x</mi><mo>∈</mo><mi>ℝ</mi>")) << html;
    EXPECT_TRUE(holds(html, "<msup><mi>ℝ</mi><mi>n</mi></msup>")) << html;
    // The next page starts afresh.
    EXPECT_TRUE(holds(page("$\\R$", with(dialect, MathsOutput::mathml)), "tex-unknown")) << rawValue(dialect);
  }
}

// Tolvu's dialect reads backslash escapes and code spans before inline maths: the converter still
// gets the TeX as written, where `\{` is a brace and `\!` a negative space.
TEST(TypesetMaths, InlineTexReachesTheConverterAsWritten) {
  const std::string tex = "\\left\\{ x \\right\\} n\\! \\text{a\\_b} `c`";
  for (const Dialect dialect : allDialects) {
    const std::string html = page("$" + tex + "$\n", with(dialect, MathsOutput::mathml));
    EXPECT_TRUE(
        holds(html, "<mo fence=\"true\" form=\"prefix\">{</mo><mi>x</mi><mo fence=\"true\" form=\"postfix\">}</mo>"))
        << html;
    // `\!` is minus three eighteenths of an em, hence -0.1667em, and `\_` inside `\text` comes out
    // as a plain underscore.
    EXPECT_TRUE(holds(html, "<mspace width=\"-0.1667em\"></mspace><mtext>a_b</mtext>")) << html;
    // The formula holds no `<`, `>` or `&`, so the annotation can be compared with `tex` without
    // any HTML escaping.
    EXPECT_TRUE(holds(html, "<annotation encoding=\"application/x-tex\">" + tex + "</annotation>")) << html;
  }
}

TEST(TypesetMaths, UnreadableFormulasShowTheirSourceAndWhy) {
  for (const Dialect dialect : allDialects) {
    // The first formula cannot be read at all, so its source stands in for the whole of it. The
    // second is readable apart from one name, so only `\foo` is marked, inside the formula.
    const std::string html = page("See $\\frac{a$ and $\\foo + 1$.\n", with(dialect, MathsOutput::mathml));
    EXPECT_TRUE(holds(html, "<span class=\"maths-error\" title=\"a { is never closed\">\\frac{a</span>")) << html;
    EXPECT_TRUE(holds(html, "<merror class=\"tex-unknown\"><mtext>\\foo</mtext></merror>")) << html;
  }
}

// Sanitising (the document has raw HTML) keeps the renderer's MathML whole, and gives a document's
// own MathML, or a forged trust attribute, nothing of the renderer's.
TEST(TypesetMaths, TheSanitiserLetsOnlyTheRenderersMathmlThrough) {
  const std::string text =
      "<div>raw</div>\n\n$\\color{red}x^2$ and "
      "<math data-tolvu-trust=\"0\"><mi mathcolor=\"blue\" onclick=\"alert(1)\">y</mi></math> and "
      "<span data-tolvu-trust=\"x\"><math><mi>z</mi></math></span>\n";
  const std::string html = page(text, with(Dialect::github, std::nullopt));
  const auto elements = mathElements(html);
  // Only the first element is read, and the renderer's formula comes first in the text. The count
  // is a minimum, so the test does not settle whether the document's own elements remain.
  ASSERT_GE(elements.size(), 1u) << html;
  EXPECT_EQ(elements[0],
            "<math><semantics><mstyle mathcolor=\"red\"><msup><mi>x</mi><mn>2</mn></msup></mstyle>"
            "<annotation encoding=\"application/x-tex\">\\color{red}x^2</annotation></semantics></math>");
  EXPECT_FALSE(holds(html, "onclick")) << html;
  // The colour red set by the renderer stays above while the document's blue goes, so the same
  // attribute is judged by where it came from.
  EXPECT_FALSE(holds(html, "mathcolor=\"blue\"")) << html;
  EXPECT_FALSE(holds(html, "data-tolvu-trust=\"")) << html;  // as an attribute: its text may stay
}

TEST(TypesetMaths, EveryWayOfAsking) {
  // The settings file.
  const auto settings = parseSettings("maths = \"mathml\"\n", "c.toml");
  ASSERT_TRUE(std::holds_alternative<Settings>(settings));
  EXPECT_EQ(std::get<Settings>(settings).maths, MathsOutput::mathml);
  // Writing the settings back gives the one line that was read, with nothing added for settings
  // left alone.
  EXPECT_EQ(settingsText(std::get<Settings>(settings)), "maths = \"mathml\"\n");
  const auto wrong = parseSettings("maths = \"tex\"\n", "c.toml");
  ASSERT_TRUE(std::holds_alternative<SettingsError>(wrong));
  EXPECT_EQ(std::get<SettingsError>(wrong).text(), "c.toml:1: maths: 'tex' is not one of mathml, source");

  // The server's query, and the query its links carry.
  const PageQuery base;
  const auto asked = pageQuery("maths=mathml", base);
  ASSERT_TRUE(std::holds_alternative<PageQuery>(asked));
  EXPECT_EQ(std::get<PageQuery>(asked).maths, MathsOutput::mathml);
  // Only `maths` was asked for on top of `base`, so it is the only pair carried.
  EXPECT_EQ(carriedQuery(std::get<PageQuery>(asked), base), "maths=mathml");
  // std::get throws if the query was accepted after all, which fails the test.
  EXPECT_EQ(std::get<std::string>(pageQuery("maths=tex", base)),
            "invalid maths 'tex': give maths=mathml or maths=source");
  // Both values are valid, yet neither the first nor the last wins: the repeat itself is refused.
  EXPECT_EQ(std::get<std::string>(pageQuery("maths=source&maths=mathml", base)), "maths given twice");

  // The C API's flags.
  std::string body;
  // A lambda that captures nothing converts to a plain function pointer, so the string travels
  // through `userdata`. Appending gives the right text however many pieces arrive.
  const auto collect = [](const char* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size);
  };
  ASSERT_EQ(tolvu_render_html("$x$", 3, TOLVU_FLAG_BODY | TOLVU_FLAG_MATHS_MATHML, collect, &body), TOLVU_OK);
  EXPECT_TRUE(holds(body, "<math><semantics><mi>x</mi>")) << body;
  // `collect` appends, so the first page must go before the second is gathered.
  body.clear();
  ASSERT_EQ(tolvu_render_html("$x$", 3, TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB | TOLVU_FLAG_MATHS_SOURCE, collect, &body),
            TOLVU_OK);
  EXPECT_EQ(body, "<p><span class=\"math-inline\">x</span></p>\n");
}
