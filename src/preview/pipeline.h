#pragma once
// The host-independent pipeline: a file's location in, the page text or the read error out.
#include <array>
#include <cstddef>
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

// Whether a page has an outline of its headings (preview/outline.h): `automatic` gives one to a
// GitHub-dialect page with three headings or more and none to a Tolvu-dialect page; `on` to any
// page with a heading. The body is the same either way.
enum class Outline { automatic, on, off };
// How maths is written inside its `math-inline` and `math-display` elements: its TeX as text, for
// something else to typeset, or typeset as MathML (maths/).
enum class MathsOutput { mathml, source };
inline constexpr std::array allMathsOutputs{MathsOutput::mathml, MathsOutput::source};
// The raw value ("mathml", "source"), and the output whose raw value is exactly `raw`, or nullopt.
std::string_view rawValue(MathsOutput maths);
std::optional<MathsOutput> mathsOutput(std::string_view raw);
// How "mermaid" fences are shown: drawn as SVG (diagrams/), or as their source in a code block.
enum class DiagramOutput { svg, source };
inline constexpr std::array allDiagramOutputs{DiagramOutput::svg, DiagramOutput::source};
// The raw value ("svg", "source"), and the output whose raw value is exactly `raw`, or nullopt.
std::string_view rawValue(DiagramOutput output);
std::optional<DiagramOutput> diagramOutput(std::string_view raw);

struct RenderOptions {
  bool sourceMap = false;    // map = 0..n-1: source attributes and annotated inline HTML
  bool lineNumbers = false;  // data-line on every top-level block
  Dialect dialect = Dialect::tolvu;
  bool highlight = false;  // fenced code in classed spans (highlight/), and the page's rules for them
  Outline outline = Outline::automatic;
  std::optional<MathsOutput> maths =
      std::nullopt;  // nullopt: the dialect's default, MathML in GitHub's, source in Tolvu's
  // Unset: the dialect's own, drawn in GitHub's (as GitHub draws them), the source in Tolvu's.
  std::optional<DiagramOutput> diagrams = std::nullopt;
};
// Whether `options` typeset maths as MathML (and the page gets the rules for it).
bool typesetsMaths(const RenderOptions& options);
// Whether a render with `options` draws its diagrams.
bool drawsDiagrams(const RenderOptions& options);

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
// The same, reading the caller's bytes where they are: nothing is copied or freed.
void renderDocumentBodyInPlace(std::string_view bytes, RenderOptions options, const BodySink& sink);

// A page's text in one block from malloc, grown with realloc, which moves a large block's pages
// instead of copying them where the system allows: a page grows to its size without being held
// twice. Its first piece makes room for `expected` bytes; then it grows by a sixteenth of its
// room, so that past its first room it is never more than a sixteenth larger than its text.
class PageText {
 public:
  explicit PageText(std::size_t expected = 0);
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;
  ~PageText();
  void append(std::string_view piece);
  // Inserts `piece` before the text held, which moves once.
  void prepend(std::string_view piece);
  std::string_view view() const { return std::string_view(data_, size_); }
  // The text with a NUL byte after it, in a block just large enough, for the caller to free with
  // std::free; the page is empty after it.
  char* release();

 private:
  void grow(std::size_t needed);
  std::size_t expected_;
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};
// The room a page of a document of `bytes` bytes starts with: enough for the page of most prose
// (its HTML is about a quarter longer than its Markdown) and the largest head.
std::size_t expectedPageBytes(std::size_t bytes);

// A document's file, open for reading. Its Tolvu-dialect body is read a piece at a time as its
// lines are wanted, so that a long document is never in memory whole; the GitHub dialect reads it
// whole.
class DocumentFile {
 public:
  // The file at `path` opened, or the error that readWholeFile would give.
  static std::variant<DocumentFile, ReadError> open(const std::string& path);
  DocumentFile(DocumentFile&& other) noexcept;
  DocumentFile& operator=(DocumentFile&& other) noexcept;
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  ~DocumentFile();
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // A regular file's size when it was opened; nothing for what has none (a pipe).
  std::optional<std::size_t> size() const { return size_; }

 private:
  DocumentFile() = default;
  std::string path_;
  int fd_ = -1;
  std::optional<std::size_t> size_;
};
// The body of the document in `file`, handed to `sink` block by block, as renderDocumentBody gives
// it for the file's bytes. A read that fails part way returns its error; what was handed over before
// it is then only the start of the body.
std::optional<ReadError> renderDocumentBody(DocumentFile& file, RenderOptions options, const BodySink& sink,
                                            MarkdownRenderer::WindowSize window = {});
// The complete page for a document's bytes, titled after `path`, in `style` (by default the
// preview's fixed style). A style that simulates a colour vision brings its filters along.
std::string renderPage(std::string bytes, std::string_view path, RenderOptions options = {},
                       const PreviewStyle& style = {});
// The same page handed to `sink` piece by piece, in order: head, body blocks, tail. The title is
// inserted as given, so it must already be escaped.
void renderPage(std::string bytes, std::string_view escapedTitle, RenderOptions options, const PreviewStyle& style,
                const BodySink& sink);
// The same page of the caller's bytes, read where they are.
void renderPageInPlace(std::string_view bytes, std::string_view escapedTitle, RenderOptions options,
                       const PreviewStyle& style, const BodySink& sink);
// The same page, or with `body` the body alone, written into the empty `page`, which then holds
// nothing more than the page and the room it grows by: a page whose head is made after its body
// has its head put in front.
void renderPageInPlace(std::string_view bytes, std::string_view escapedTitle, RenderOptions options,
                       const PreviewStyle& style, bool body, PageText& page);
// The same page of the document in `file`; a read that fails part way returns its error, and the
// page's tail is not handed over.
std::optional<ReadError> renderPage(DocumentFile& file, std::string_view escapedTitle, RenderOptions options,
                                    const PreviewStyle& style, const BodySink& sink);
// Reads the file at `path` and returns its page, or the read error.
std::variant<std::string, ReadError> previewPage(const std::string& path, const PreviewStyle& style = {});

}  // namespace tolvu
