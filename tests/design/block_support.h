#pragma once
// Runs a design block on UTF-8 lines and returns its HTML as UTF-8, with small extractors.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/renderer.h"
#include "test_support.h"

using namespace tolvu;

template <typename Block>
std::string renderLines(Block block, std::initializer_list<std::string_view> lines) {
  std::vector<std::u16string> converted;
  for (std::string_view line : lines) converted.push_back(u16(line));
  return u8(block(std::span<const std::u16string_view>(views(converted)),
                 [](std::u16string_view text) { return MarkdownRenderer::renderInline(text, false); }));
}

// The text between the first `open` and the next `close` after it; empty when absent.
inline std::string between(const std::string& html, std::string_view open, std::string_view close) {
  const std::size_t start = html.find(open);
  if (start == std::string::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = html.find(close, from);
  return end == std::string::npos ? std::string() : html.substr(from, end - from);
}

// How often `piece` occurs in `html`.
inline int occurrences(const std::string& html, std::string_view piece) {
  int count = 0;
  for (std::size_t at = html.find(piece); at != std::string::npos; at = html.find(piece, at + piece.size())) ++count;
  return count;
}
