/*
 * Assembles the HTML page around a rendered body by appending strings in document order. The
 * pageHead that takes a PreviewStyle gathers the optional rules and filters, then calls the one
 * that takes text, which writes everything up to the open article; page adds the body and the
 * tail. Nothing here escapes its input or checks that tags balance, so a caller that builds a page
 * from the parts must pair each head with the tail that closes it.
 */
#include "preview/page.h"

#include "highlight/highlight.h"
#include "maths/scope.h"
#include "text/utf.h"

namespace tolvu {

const std::string_view kPageTail = "</article></body>\n</html>";
const std::string_view kMainPageTail = "</article></main></body>\n</html>";

// Machado, Oliveira and Fernandes (2009) at severity 1.0 for the three dichromacies; achromatopsia
// maps every channel to the Rec. 709 luminance. Each matrix maps linear RGB to linear RGB.
const std::string_view kColorVisionFilters =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\" aria-hidden=\"true\" focusable=\"false\""
    " style=\"position:absolute;width:0;height:0;overflow:hidden\"><defs>"
    "<filter id=\"tolvu-protanopia\" color-interpolation-filters=\"linearRGB\"><feColorMatrix type=\"matrix\" values=\""
    "0.152286 1.052583 -0.204868 0 0 0.114503 0.786281 0.099216 0 0 -0.003882 -0.048116 1.051998 0 0 0 0 0 1 0\"/>"
    "</filter>"
    "<filter id=\"tolvu-deuteranopia\" color-interpolation-filters=\"linearRGB\"><feColorMatrix type=\"matrix\" "
    "values=\""
    "0.367322 0.860646 -0.227968 0 0 0.280085 0.672501 0.047413 0 0 -0.011820 0.042940 0.968881 0 0 0 0 0 1 0\"/>"
    "</filter>"
    "<filter id=\"tolvu-tritanopia\" color-interpolation-filters=\"linearRGB\"><feColorMatrix type=\"matrix\" values=\""
    "1.255528 -0.076749 -0.178779 0 0 -0.078411 0.930809 0.147602 0 0 0.004733 0.691367 0.303900 0 0 0 0 0 1 0\"/>"
    "</filter>"
    "<filter id=\"tolvu-achromatopsia\" color-interpolation-filters=\"linearRGB\"><feColorMatrix type=\"matrix\" "
    "values=\""
    "0.2126 0.7152 0.0722 0 0 0.2126 0.7152 0.0722 0 0 0.2126 0.7152 0.0722 0 0 0 0 0 1 0\"/>"
    "</filter>"
    "</defs></svg>";

std::string pageHead(std::string_view escapedTitle, const PreviewStyle& style, bool highlightedCode,
                     bool typesetMaths) {
  std::string rules(highlightedCode ? highlight::stylesheet() : "");
  if (typesetMaths) rules += maths::stylesheet();
  // These arguments select the overload that takes text, so this is no recursion.
  return pageHead(escapedTitle, style.css(), style.vision == ColorVision::normal ? "" : kColorVisionFilters, rules);
}

// default-src 'none' refuses what has no directive of its own, scripts included. 'unsafe-inline'
// keeps the page's own style elements and style attributes working.
const std::string_view kContentSecurityPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src * "
    "data:\">\n";

std::string pageHead(std::string_view escapedTitle, std::string_view styleText, std::string_view afterBody,
                     std::string_view codeStylesheet, std::string_view inHead, std::string_view language) {
  static constexpr std::string_view head =
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  static constexpr std::string_view htmlStart = "<!doctype html>\n<html>";
  std::string out;
  // The 128 covers the fixed text after the title, 94 bytes, and the 8 that a lang attribute adds,
  // which leaves 26 for the language itself. A longer one only costs a reallocation.
  out.reserve(head.size() + escapedTitle.size() + kBaseStylesheet.size() + codeStylesheet.size() + styleText.size() +
              afterBody.size() + inHead.size() + 128);
  if (language.empty()) {
    out += head;
  } else {
    out += "<!doctype html>\n<html lang=\"";
    out += language;
    out += '"';
    // htmlStart is 22 bytes long, so the rest of head is taken from offset 21, the ">" that closes
    // the html tag just given its lang.
    out += head.substr(htmlStart.size() - 1);
  }
  out += escapedTitle;
  out += "</title>\n<style>";
  out += kBaseStylesheet;
  out += codeStylesheet;
  // The user's rules come in a second element after the base and code rules, so at equal
  // specificity they win.
  out += "</style>\n<style id=\"user-style\">";
  out += styleText;
  out += "</style>\n";
  out += inHead;
  out += "\n</head>\n<body>";
  out += afterBody;
  out += "<article id=\"content\">";
  return out;
}

// The body arrives as UTF-16 and is converted straight into the page. The head is made with the
// defaults: no language, policy, filters or code rules.
std::string page(std::string_view escapedTitle, std::string_view styleText, std::u16string_view bodyHtml) {
  std::string out = pageHead(escapedTitle, styleText);
  text::appendUtf8(out, bodyHtml);
  out += kPageTail;
  return out;
}

}  // namespace tolvu
