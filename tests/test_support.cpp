/*
 * Converts between UTF-8 and UTF-16, builds sample Markdown, collects rendered HTML into one
 * string, and reads files and counts matches for the tests' checks.
 */
#include "test_support.h"

#include <fstream>
#include <sstream>

#include "markdown/renderer.h"
#include "preview/pipeline.h"
#include "text/utf.h"

using namespace tolvu;

std::u16string u16(std::string_view utf8) { return text::decodeUtf8Repairing(utf8); }
std::string u8(std::u16string_view text) { return text::toUtf8(text); }
MarkdownRenderer::LineBuffer linesOf(std::string_view utf8) { return documentLines(utf8); }
std::vector<std::u16string_view> views(const std::vector<std::u16string>& lines) {
  return {lines.begin(), lines.end()};
}
std::string githubExtensionsDocument(int rows) {
  // Rows and paragraphs grow in separate strings so that the table stays unbroken when they are
  // joined.
  std::string table = "| a | b |\n|---|---|\n", paragraphs;
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    table += "| ~~x" + n + "~~ | www.example.com/" + n + " |\n";
    // The leading newline leaves a blank line, which ends the table before the first paragraph and
    // then separates each paragraph from the last.
    paragraphs += "\nSee https://a.b/" + n + ", ~~y~~ and www.e.f.\n";
  }
  return table + paragraphs;
}

std::string body(std::string_view utf8) {
  std::string html;
  renderDocumentBody(std::string(utf8), {}, [&html](std::string_view piece) { html += piece; });
  return html;
}

std::string windowedBody(std::string_view utf8, RenderOptions options, MarkdownRenderer::WindowSize size) {
  std::string html;
  renderDocumentBody(
      std::string(utf8), options, [&html](std::string_view piece) { html += piece; }, size);
  return html;
}

std::size_t countOf(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  // Resuming past the whole match prevents overlaps: "aa" in "aaaa" counts 2, not 3. An empty
  // `piece` would never advance, so it must be non-empty.
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
