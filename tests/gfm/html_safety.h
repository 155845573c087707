#pragma once
// An independent check of sanitised HTML, for the tests and the fuzz target: the HTML is parsed
// again (as a browser would, in a <div>) and every node is looked at for what can run a script,
// load a page or restyle it. Its lists are its own, not the sanitiser's.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace html_safety {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme a browser gives `url` (lower case), or "" for a relative address: controls and spaces
// at both ends go, tabs and newlines anywhere.
inline std::string schemeOf(std::string_view url) {
  std::string cleaned;
  for (const char c : url)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::size_t begin = 0;
  while (begin < cleaned.size() && static_cast<unsigned char>(cleaned[begin]) <= 0x20) ++begin;
  std::string scheme;
  for (std::size_t i = begin; i < cleaned.size(); ++i) {
    const char c = lowerAscii(cleaned[i]);
    if (c == ':') return scheme;
    const bool letter = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && !scheme.empty())) return "";
    scheme += c;
  }
  return "";
}

inline bool isSafeScheme(std::string_view url) {
  const std::string scheme = schemeOf(url);
  return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

// What is wrong with `html`, one line a problem; empty when it is safe.
inline std::vector<std::string> problems(std::string_view html) {
  static constexpr std::array<std::string_view, 26> kForbidden{
      "script",    "style",   "iframe",   "object", "embed",    "form",   "base",     "meta",  "link",
      "template",  "frame",   "frameset", "applet", "textarea", "select", "noscript", "title", "xmp",
      "plaintext", "noembed", "noframes", "param",  "svg",      "math",   "option",   "keygen"};
  static constexpr std::array<std::string_view, 11> kUrlAttributes{
      "href", "src", "cite", "action", "formaction", "poster", "background", "xlink:href", "data", "longdesc", "ping"};
  std::vector<std::string> found;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) found.push_back("a comment");
    if (node->type == GUMBO_NODE_TEMPLATE) found.push_back("a template");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    std::string name = element.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(element.tag);
    if (element.tag == GUMBO_TAG_UNKNOWN && element.original_tag.length > 0) {
      GumboStringPiece piece = element.original_tag;
      gumbo_tag_from_original_text(&piece);
      name.assign(piece.data, piece.length);
      std::transform(name.begin(), name.end(), name.begin(), lowerAscii);
    }
    if (node != output->root) {
      if (element.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("a foreign element <" + name + ">");
      // An SVG <title> (a diagram's name for screen readers) is an ordinary element of the SVG
      // namespace, whose content the tokenizer reads as markup: it holds no raw text.
      const bool svgTitle = element.tag_namespace == GUMBO_NAMESPACE_SVG && name == "title";
      if (!svgTitle && std::find(kForbidden.begin(), kForbidden.end(), name) != kForbidden.end())
        found.push_back("an element <" + name + ">");
      if (element.tag == GUMBO_TAG_INPUT) {
        const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type");
        std::string kind = type != nullptr ? type->value : "";
        std::transform(kind.begin(), kind.end(), kind.begin(), lowerAscii);
        if (kind != "checkbox") found.push_back("an <input> of type " + kind);
      }
    }
    for (unsigned k = 0; k < element.attributes.length; ++k) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
      std::string attributeName = attribute->name;
      std::transform(attributeName.begin(), attributeName.end(), attributeName.begin(), lowerAscii);
      const std::string_view value = attribute->value;
      if (attributeName.starts_with("on")) found.push_back("a handler " + attributeName);
      if (attributeName == "style" || attributeName == "srcdoc" || attributeName == "class" ||
          attributeName == "http-equiv" || attributeName == "is")
        found.push_back("an attribute " + attributeName);
      if (std::find(kUrlAttributes.begin(), kUrlAttributes.end(), attributeName) != kUrlAttributes.end() &&
          !isSafeScheme(value))
        found.push_back("a URL " + std::string(value));
      if (attributeName == "srcset") {
        // Each candidate's URL runs from a non-space, non-comma to the next space.
        std::size_t i = 0;
        while (i < value.size()) {
          while (i < value.size() && (static_cast<unsigned char>(value[i]) <= 0x20 || value[i] == ',')) ++i;
          std::size_t end = i;
          while (end < value.size() && static_cast<unsigned char>(value[end]) > 0x20) ++end;
          if (!isSafeScheme(value.substr(i, end - i)))
            found.push_back("a srcset URL " + std::string(value.substr(i, end - i)));
          while (end < value.size() && value[end] != ',') ++end;
          i = end;
        }
      }
    }
    for (unsigned k = 0; k < element.children.length; ++k)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[k]));
  }
  gumbo_destroy_output(&options, output);
  return found;
}

// What is wrong with a whole body, the renderer's own HTML in it (its classes, styles and data
// addresses of images): elements that run a script or whose content the tokenizer reads as raw
// text, templates, event handlers and addresses that run a script. One line a problem.
inline std::vector<std::string> bodyProblems(std::string_view html) {
  static constexpr std::array<std::string_view, 12> kForbidden{"script",    "style",   "xmp",      "textarea",
                                                               "title",     "noembed", "noframes", "noscript",
                                                               "plaintext", "iframe",  "template", "select"};
  static constexpr std::array<std::string_view, 11> kUrlAttributes{
      "href", "src", "cite", "action", "formaction", "poster", "background", "xlink:href", "data", "longdesc", "ping"};
  // As the renderer allows them in a Markdown image: pictures only.
  const auto runsScript = [](std::string_view url) {
    const std::string scheme = schemeOf(url);
    if (scheme == "javascript" || scheme == "vbscript" || scheme == "livescript") return true;
    if (scheme != "data") return false;
    std::string rest;
    for (const char c : url.substr(url.find(':') + 1)) rest += lowerAscii(c);
    for (const std::string_view picture : {"image/png", "image/gif", "image/jpeg", "image/webp"})
      if (rest.starts_with(picture)) return false;
    return true;
  };
  std::vector<std::string> found;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEMPLATE) found.push_back("a template");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (node != output->root) {
      std::string name = element.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(element.tag);
      if (element.tag == GUMBO_TAG_UNKNOWN) {
        GumboStringPiece piece = element.original_tag;
        gumbo_tag_from_original_text(&piece);
        name.assign(piece.data, piece.length);
        std::transform(name.begin(), name.end(), name.begin(), lowerAscii);
      }
      // An SVG <title> (a diagram's name for screen readers) is an ordinary element of the SVG
      // namespace, whose content the tokenizer reads as markup: it holds no raw text.
      const bool svgTitle = element.tag_namespace == GUMBO_NAMESPACE_SVG && name == "title";
      if (!svgTitle && std::find(kForbidden.begin(), kForbidden.end(), name) != kForbidden.end())
        found.push_back("an element <" + name + ">");
    }
    for (unsigned k = 0; k < element.attributes.length; ++k) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
      std::string name = attribute->name;
      std::transform(name.begin(), name.end(), name.begin(), lowerAscii);
      if (name.starts_with("on")) found.push_back("a handler " + name);
      if (std::find(kUrlAttributes.begin(), kUrlAttributes.end(), name) != kUrlAttributes.end() &&
          runsScript(attribute->value))
        found.push_back("a script address in " + name + ": " + attribute->value);
      if (name == "srcset") {
        // Each candidate's URL runs from a non-space, non-comma to the next space.
        const std::string_view value = attribute->value;
        std::size_t i = 0;
        while (i < value.size()) {
          while (i < value.size() && (static_cast<unsigned char>(value[i]) <= 0x20 || value[i] == ',')) ++i;
          std::size_t end = i;
          while (end < value.size() && static_cast<unsigned char>(value[end]) > 0x20) ++end;
          if (runsScript(value.substr(i, end - i)))
            found.push_back("a script address in srcset: " + std::string(value.substr(i, end - i)));
          while (end < value.size() && value[end] != ',') ++end;
          i = end;
        }
      }
    }
    for (unsigned k = 0; k < element.children.length; ++k)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[k]));
  }
  gumbo_destroy_output(&options, output);
  return found;
}

}  // namespace html_safety
