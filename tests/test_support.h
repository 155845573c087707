#pragma once
// Helpers shared by the tests: UTF-8 literals in, readable UTF-8 out.
#include <string>
#include <string_view>
#include <vector>

#include "markdown/renderer.h"
#include "preview/pipeline.h"

using namespace tolvu;

std::u16string u16(std::string_view utf8);
std::string u8(std::u16string_view text);
// The lines of a document, split at LF as the preview splits them.
MarkdownRenderer::LineBuffer linesOf(std::string_view utf8);
// Views of `lines`, for the renderer; `lines` must outlive them.
std::vector<std::u16string_view> views(const std::vector<std::u16string>& lines);
// The whole file at `path`, byte for byte; empty when it cannot be read.
std::string slurp(const std::string& path);
// What running a program gave: its exit status (-1 when it did not exit) and its two outputs.
struct Outcome {
  int status = -1;
  std::string out, err;
};
// How many times `piece` occurs in `text`, without overlap.
std::size_t countOf(std::string_view text, std::string_view piece);
// A table of `rows` rows and as many paragraphs, each row's with 2 strikethroughs and 3 bare
// addresses (`~~x~~`, `www.example.com`, `https://a.b`): about 75 bytes a row.
std::string githubExtensionsDocument(int rows);
// The --body HTML of a UTF-8 document.
std::string body(std::string_view utf8);
// The body HTML of a UTF-8 document rendered over a window of `size`, with `options`.
std::string windowedBody(std::string_view utf8, RenderOptions options, MarkdownRenderer::WindowSize size);
// Windows far smaller than any real one: one, two and three lines, and a few units (which still
// hold a few lines, however short).
inline constexpr MarkdownRenderer::WindowSize kSmallWindows[] = {{.lines = 1, .units = 1 << 20},
                                                                 {.lines = 2, .units = 1 << 20},
                                                                 {.lines = 3, .units = 1 << 20},
                                                                 {.lines = 1 << 20, .units = 1},
                                                                 {.lines = 1 << 20, .units = 12}};
