#include "preview/page.h"

#include "text/utf.h"

const std::string_view kPageTail = "</article></body>\n</html>";

std::string pageHead(std::string_view escapedTitle, std::string_view styleText) {
  static constexpr std::string_view head =
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  std::string out;
  out.reserve(head.size() + escapedTitle.size() + kBaseStylesheet.size() + styleText.size() + 128);
  out += head;
  out += escapedTitle;
  out += "</title>\n<style>";
  out += kBaseStylesheet;
  out += "</style>\n<style id=\"user-style\">";
  out += styleText;
  out += "</style>\n";
  out += "\n</head>\n<body><article id=\"content\">";
  return out;
}

std::string page(std::string_view escapedTitle, std::string_view styleText, std::u16string_view bodyHtml) {
  std::string out = pageHead(escapedTitle, styleText);
  text::appendUtf8(out, bodyHtml);
  out += kPageTail;
  return out;
}
