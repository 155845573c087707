/*
 * Checks the shell around a rendered document: the embedded base stylesheet, the head, the CSS a
 * PreviewStyle turns into, and the colour filters. A style becomes text through css(), and
 * pageHead puts that text in a second style element after the base one. The expected strings are
 * written out in full, so a changed space or a changed order of rules shows up as a failure. Where
 * text repeats, the tests count occurrences instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "preview/page.h"
#include "preview/style.h"
#include "test_support.h"

using namespace tolvu;

TEST(BaseStylesheet, EmbeddedByteForByteFromItsResource) {
  std::ifstream in(std::string(TOLVU_TEST_DATA) + "/../src/preview/resources/base.css", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(kBaseStylesheet, file.str());
  // The size and both ends are pinned apart from the comparison above, which would still pass if
  // the resource and its embedded copy changed together.
  EXPECT_EQ(kBaseStylesheet.size(), 8152u);
  EXPECT_EQ(kBaseStylesheet.substr(0, 8), ":root {\n");
  EXPECT_NE(kBaseStylesheet.back(), '\n');
}

TEST(Page, SkeletonAroundTitleStyleAndBody) {
  // The title goes in as given, already escaped, while the body is UTF-16 and comes out as UTF-8:
  // U+00E9 becomes the bytes C3 A9.
  const std::string html = page("a&amp;b", "S", u"<p>\u00E9</p>\n");
  const std::string expected =
      std::string(
          "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>a&amp;b</title>\n<style>") +
      std::string(kBaseStylesheet) +
      "</style>\n<style id=\"user-style\">S</style>\n\n</head>\n<body><article id=\"content\"><p>\xC3\xA9</p>\n"
      "</article></body>\n</html>";
  EXPECT_EQ(html, expected);
  EXPECT_EQ(expected.find("<title>"), 122u);  // the first piece is 129 characters up to the title
  EXPECT_TRUE(page("", "S", u"").ends_with("<body><article id=\"content\"></article></body>\n</html>"));
}

TEST(PreviewStyle, CssPieces) {
  PreviewStyle style;
  EXPECT_EQ(style.css(), "body { font-size: 16px; } article { max-width: 720px; }");
  style.width = PreviewWidth::narrow;
  EXPECT_EQ(style.css(), "body { font-size: 16px; } article { max-width: 600px; }");
  // The fraction is dropped, not rounded: 15.9 gives 15px.
  style.size = 15.9;
  EXPECT_TRUE(style.css().starts_with("body { font-size: 15px; }"));
  style.size = 0;
  EXPECT_TRUE(style.css().starts_with("body { font-size: 0px; }"));

  PreviewStyle serif;
  // The sans default adds no font rule; serif appends one after the size and width rules.
  serif.font = PreviewFont::serif;
  EXPECT_EQ(serif.css(),
            "body { font-size: 16px; } article { max-width: 720px; } body, h1, h2, h3, h4, h5, h6 { font-family: "
            "ui-serif, \"New York\", Georgia, serif; }\n h1, h2, h3 { letter-spacing: -0.01em; }");

  PreviewStyle vision;
  vision.vision = ColorVision::achromatopsia;
  // A single space already counts as a stylesheet, so the heading comment appears and the space
  // follows it. The user's rules come last, which lets them win over earlier rules of equal
  // specificity.
  vision.extraCSS = " ";
  EXPECT_EQ(
      vision.css(),
      "body { font-size: 16px; } article { max-width: 720px; } #content { filter: url(#tolvu-achromatopsia); }\n"
      " body::after { content: \"Simulating achromatopsia\"; position: fixed; left: 12px; bottom: 12px; "
      "z-index: 6;\n   padding: 4px 10px; border-radius: 99px; font: 600 11px -apple-system, system-ui, "
      "sans-serif;\n   color: #fff; background: rgba(0,0,0,.72); pointer-events: none; }\n/* Your stylesheet */\n ");
}

TEST(PreviewStyle, RawValuesAndEquality) {
  EXPECT_EQ(previewWidth("wide"), PreviewWidth::wide);
  // Names match by exact case, and an unknown or empty one gives no value.
  EXPECT_FALSE(previewWidth("Wide"));
  EXPECT_FALSE(colorVision(""));
  EXPECT_EQ(colorVision("tritanopia"), ColorVision::tritanopia);
  EXPECT_EQ(rawValue(PreviewFont::serif), "serif");
  EXPECT_EQ(allColorVisions.size(), 5u);

  PreviewStyle a, b;
  // This field leaves the CSS alone but still takes part in equality, so equal CSS does not mean
  // equal styles.
  b.editable = false;
  EXPECT_EQ(a.css(), b.css());
  EXPECT_NE(a, b);
  // NaN is unequal to itself, and the style's comparison keeps that, so such a style differs even
  // from its own copy.
  a.size = NAN;
  EXPECT_NE(a, a);
}

TEST(PreviewStyle, UserStylesheetCannotEndItsElement) {
  PreviewStyle style;
  // HTML matches tag names without regard to case, and the unfinished "</STYLE" at the end could
  // join with what follows it. So each "</" is broken up as "<\/", whatever name comes next.
  style.extraCSS = "a{}</style><script>alert(1)</script></STYLE";
  const std::string css = style.css();
  EXPECT_TRUE(css.ends_with("a{}<\\/style><script>alert(1)<\\/script><\\/STYLE")) << css;
  EXPECT_EQ(css.find("</"), std::string::npos);
  const std::string html = pageHead("t", style);
  std::size_t styles = 0;
  for (std::size_t at = html.find("<style"); at != std::string::npos; at = html.find("<style", at + 1)) ++styles;
  EXPECT_EQ(styles, 2u);
  // The first close must also be the last one before the user element, which means the base
  // element is closed exactly once.
  EXPECT_EQ(html.find("</style"), html.rfind("</style", html.find("<style id")));  // one close per element
}

TEST(Page, FiltersFollowBodyOnlyWhenSimulating) {
  PreviewStyle style;
  EXPECT_EQ(pageHead("t", style), pageHead("t", style.css()));
  EXPECT_EQ(pageHead("t", style).find("<svg"), std::string::npos);
  for (ColorVision vision : allColorVisions) {
    if (vision == ColorVision::normal) continue;
    style.vision = vision;
    const std::string html = pageHead("t", style);
    // The whole filter set goes in whichever vision is chosen; the rule in css() then picks one by
    // its id.
    EXPECT_TRUE(html.ends_with("<body>" + std::string(kColorVisionFilters) + "<article id=\"content\">"));
    EXPECT_NE(html.find("<filter id=\"tolvu-" + std::string(rawValue(vision)) + "\""), std::string::npos);
  }
  EXPECT_NE(kColorVisionFilters.find("aria-hidden=\"true\""), std::string::npos);
  std::size_t filters = 0, linear = 0;
  for (std::size_t at = 0; (at = kColorVisionFilters.find("<filter ", at)) != std::string::npos; ++at) ++filters;
  for (std::size_t at = 0; (at = kColorVisionFilters.find("linearRGB", at)) != std::string::npos; ++at) ++linear;
  // Five visions less the normal one leave four filters, with as many mentions of linearRGB.
  EXPECT_EQ(filters, 4u);
  EXPECT_EQ(linear, 4u);
}
