#pragma once
// The host-independent pipeline: a file's location in, the page text or the read error out.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "markdown/renderer.h"
#include "preview/style.h"

namespace tolvu {

// Why a file could not be read: the system's error number and its text.
struct ReadError {
  std::string path;
  int code = 0;
  std::string reason;
  bool operator==(const ReadError&) const = default;
};

// The Markdown dialect a document is read in: Tolvu's own, or GitHub's (CommonMark with GitHub's
// extensions).
enum class Dialect { tolvu, github };
inline constexpr std::array allDialects{Dialect::tolvu, Dialect::github};
// The raw value ("tolvu", "github"), and the dialect whose raw value is exactly `raw`, or nullopt.
std::string_view rawValue(Dialect dialect);
std::optional<Dialect> dialect(std::string_view raw);

struct RenderOptions {
  bool sourceMap = false;    // map = 0..n-1: source attributes and annotated inline HTML
  bool lineNumbers = false;  // data-line on every top-level block
  Dialect dialect = Dialect::tolvu;
  bool highlight = false;  // fenced code in classed spans (highlight/), and the page's rules for them
};

// The whole file in one read, or the read's error (a directory cannot be read either).
std::variant<std::string, ReadError> readWholeFile(const std::string& path);
// Decoded (repairing only invalid UTF-8, a leading byte-order mark dropped), CR LF made LF, each
// tab four spaces, split at every LF; an empty text is one empty line.
MarkdownRenderer::LineBuffer documentLines(std::string_view bytes);
// The file name without its last extension, HTML-escaped.
std::string escapedTitle(std::string_view path);
// The same name unescaped: the file name without its last extension (a leading dot is none).
std::string_view documentName(std::string_view path);
// Receives the body's UTF-8 HTML piece by piece, in order.
using BodySink = std::function<void(std::string_view html)>;
// The body HTML of a document's lines, whole or handed over one top-level block at a time.
std::u16string renderBody(MarkdownRenderer::Lines lines, RenderOptions options = {});
void renderBody(MarkdownRenderer::Lines lines, RenderOptions options, const BodySink& sink);
// The body HTML of a document's bytes, handed to `sink` block by block. The bytes are freed as
// they are decoded, and only a window of decoded lines is held at a time (`window` sets its size;
// any size gives the same HTML).
void renderDocumentBody(std::string bytes, RenderOptions options, const BodySink& sink,
                        MarkdownRenderer::WindowSize window = {});
// The complete page for a document's bytes, titled after `path`, in `style` (by default the
// preview's fixed style). A style that simulates a colour vision brings its filters along.
std::string renderPage(std::string bytes, std::string_view path, RenderOptions options = {},
                       const PreviewStyle& style = {});
// The same page handed to `sink` piece by piece, in order: head, body blocks, tail. The title is
// inserted as given, so it must already be escaped.
void renderPage(std::string bytes, std::string_view escapedTitle, RenderOptions options, const PreviewStyle& style,
                const BodySink& sink);
// Reads the file at `path` and returns its page, or the read error.
std::variant<std::string, ReadError> previewPage(const std::string& path, const PreviewStyle& style = {});

}  // namespace tolvu
