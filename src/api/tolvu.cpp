// The C API: checks its plain arguments, turns them into the pipeline's values and streams the
// pipeline's pieces to the caller's function. No C++ exception leaves it.
#include "tolvu/tolvu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "preview/pipeline.h"
#include "preview/style.h"
#include "text/html.h"
#include "text/utf.h"

using namespace tolvu;

namespace {

constexpr unsigned kKnownFlags = TOLVU_FLAG_BODY | TOLVU_FLAG_SOURCE_MAP | TOLVU_FLAG_LINE_NUMBERS | TOLVU_FLAG_GITHUB |
                                 TOLVU_FLAG_HIGHLIGHT | TOLVU_FLAG_OUTLINE | TOLVU_FLAG_NO_OUTLINE |
                                 TOLVU_FLAG_MATHS_MATHML | TOLVU_FLAG_MATHS_SOURCE;
constexpr unsigned kDiagramFlags = TOLVU_FLAG_DIAGRAMS_SVG | TOLVU_FLAG_DIAGRAMS_SOURCE;

// The case whose number `value` is, given the enumeration's cases in the order of their numbers.
template <typename Enum, std::size_t N>
std::optional<Enum> caseNumbered(int value, const std::array<Enum, N>& cases) {
  if (value < 0 || static_cast<std::size_t>(value) >= N) return std::nullopt;
  return cases[static_cast<std::size_t>(value)];
}

// Numbered as in the header, where medium comes first so that zero is the default.
constexpr std::array kWidthsByNumber{PreviewWidth::medium, PreviewWidth::narrow, PreviewWidth::wide};

// Valid UTF-8 of any bytes, as the document's text is repaired.
std::string repairedUtf8(const char* text) { return text ? text::toUtf8(text::decodeUtf8(text)) : std::string(); }

struct Request {
  RenderOptions options;
  bool body = false;
  std::string escapedTitle;
  PreviewStyle style;
};

static_assert(TOLVU_SIZE_MIN == minTextSize && TOLVU_SIZE_MAX == maxTextSize);

// The options' first version, 0.2.0's, as its header declared it: what a struct_size of 0 stands
// for, in this version and every later one. It never changes; later versions only add fields after
// it, so that each is this one's fields followed by its own.
struct PageOptionsFirstVersion {
  size_t struct_size;
  unsigned flags;
  const char* title;
  int font;
  double size;
  int width;
  const char* css;
  int vision;
};
static_assert(offsetof(tolvu_page_options, flags) == offsetof(PageOptionsFirstVersion, flags) &&
                  offsetof(tolvu_page_options, title) == offsetof(PageOptionsFirstVersion, title) &&
                  offsetof(tolvu_page_options, font) == offsetof(PageOptionsFirstVersion, font) &&
                  offsetof(tolvu_page_options, size) == offsetof(PageOptionsFirstVersion, size) &&
                  offsetof(tolvu_page_options, width) == offsetof(PageOptionsFirstVersion, width) &&
                  offsetof(tolvu_page_options, css) == offsetof(PageOptionsFirstVersion, css) &&
                  offsetof(tolvu_page_options, vision) == offsetof(PageOptionsFirstVersion, vision),
              "tolvu_page_options only grows at its end");

// The sizes of every published version of the structure, oldest first; this version's is the last.
constexpr std::array kOptionsSizes{sizeof(PageOptionsFirstVersion)};
static_assert(kOptionsSizes.back() == sizeof(tolvu_page_options), "a new version of the options has its size here");

// The caller's options as this library's structure, or nullopt for a size it does not know. Only
// the size is read until it is known to be right, then only the bytes of that size: a shorter
// structure ends before the fields it does not know, which keep their defaults.
std::optional<tolvu_page_options> knownOptions(const tolvu_page_options* given) {
  tolvu_page_options known{};
  if (!given) return known;
  const std::size_t size = given->struct_size == 0 ? sizeof(PageOptionsFirstVersion) : given->struct_size;
  if (std::find(kOptionsSizes.begin(), kOptionsSizes.end(), size) == kOptionsSizes.end()) return std::nullopt;
  std::memcpy(static_cast<void*>(&known), given, size);
  known.struct_size = size;
  return known;
}

std::optional<Request> requestFor(const tolvu_page_options& given) {
  if (given.flags & ~(kKnownFlags | kDiagramFlags)) return std::nullopt;
  if ((given.flags & TOLVU_FLAG_OUTLINE) && (given.flags & TOLVU_FLAG_NO_OUTLINE)) return std::nullopt;
  if ((given.flags & TOLVU_FLAG_MATHS_MATHML) && (given.flags & TOLVU_FLAG_MATHS_SOURCE)) return std::nullopt;
  if ((given.flags & kDiagramFlags) == kDiagramFlags) return std::nullopt;
  const auto font = caseNumbered(given.font, allPreviewFonts);
  const auto width = caseNumbered(given.width, kWidthsByNumber);
  const auto vision = caseNumbered(given.vision, allColorVisions);
  // 0 is the default size; NaN is rejected with every other size out of bounds.
  const auto size = given.size == 0 ? std::optional<double>(PreviewStyle{}.size) : chosenTextSize(given.size);
  if (!font || !width || !vision || !size) return std::nullopt;

  Request request;
  request.options.sourceMap = (given.flags & TOLVU_FLAG_SOURCE_MAP) != 0;
  request.options.lineNumbers = (given.flags & TOLVU_FLAG_LINE_NUMBERS) != 0;
  request.options.dialect = (given.flags & TOLVU_FLAG_GITHUB) != 0 ? Dialect::github : Dialect::tolvu;
  request.options.highlight = (given.flags & TOLVU_FLAG_HIGHLIGHT) != 0;
  if (given.flags & TOLVU_FLAG_OUTLINE) request.options.outline = Outline::on;
  if (given.flags & TOLVU_FLAG_NO_OUTLINE) request.options.outline = Outline::off;
  if (given.flags & TOLVU_FLAG_MATHS_MATHML) request.options.maths = MathsOutput::mathml;
  if (given.flags & TOLVU_FLAG_MATHS_SOURCE) request.options.maths = MathsOutput::source;
  if (given.flags & TOLVU_FLAG_DIAGRAMS_SVG) request.options.diagrams = DiagramOutput::svg;
  if (given.flags & TOLVU_FLAG_DIAGRAMS_SOURCE) request.options.diagrams = DiagramOutput::source;
  request.body = (given.flags & TOLVU_FLAG_BODY) != 0;
  if (given.title) request.escapedTitle = text::toUtf8(text::escaped(text::decodeUtf8(given.title)));
  request.style.font = *font;
  request.style.size = *size;
  request.style.width = *width;
  request.style.extraCSS = repairedUtf8(given.css);
  request.style.vision = *vision;
  return request;
}

// Checks the caller's text and options and calls `render` with them; no C++ exception leaves it.
template <typename Render>
int withRequest(const char* text, size_t size, const tolvu_page_options* options, const Render& render) {
  if (!text && size > 0) return TOLVU_ERROR_ARGUMENT;
  const auto given = knownOptions(options);
  if (!given) return TOLVU_ERROR_ARGUMENT;
  try {
    const auto request = requestFor(*given);
    if (!request) return TOLVU_ERROR_ARGUMENT;
    // The caller's text is read where it is: it stays the caller's, unchanged, for the call.
    render(size ? std::string_view(text, size) : std::string_view(), *request);
    return TOLVU_OK;
  } catch (...) {  // memory ran out, or a C++ caller's output function threw
    return TOLVU_ERROR_FAILED;
  }
}

int render(const char* text, size_t size, const tolvu_page_options* options, tolvu_output output, void* userdata) {
  if (!output) return TOLVU_ERROR_ARGUMENT;
  return withRequest(text, size, options, [output, userdata](std::string_view bytes, const Request& request) {
    const BodySink sink = [output, userdata](std::string_view html) {
      if (!html.empty()) output(html.data(), html.size(), userdata);
    };
    if (request.body) renderDocumentBodyInPlace(bytes, request.options, sink);
    else renderPageInPlace(bytes, request.escapedTitle, request.options, request.style, sink);
  });
}

}  // namespace

extern "C" {

int tolvu_render_html(const char* text, size_t size, unsigned flags, tolvu_output output, void* userdata) {
  tolvu_page_options options{};
  options.flags = flags;
  return render(text, size, &options, output, userdata);
}

int tolvu_render_page(const char* text, size_t size, const tolvu_page_options* options, tolvu_output output,
                      void* userdata) {
  return render(text, size, options, output, userdata);
}

int tolvu_render_page_string(const char* text, size_t size, const tolvu_page_options* options, char** html,
                             size_t* length) {
  if (length) *length = 0;
  if (!html) return TOLVU_ERROR_ARGUMENT;
  *html = nullptr;
  // The page is written into one block from malloc, so that a caller in any language frees it
  // with tolvu_free_string (the C library's free, whichever allocator the caller itself uses). It
  // starts as large as most pages of such a document and grows in place where it can, so the
  // call holds little more than the page it returns.
  char* result = nullptr;
  std::size_t resultSize = 0;
  const int status = withRequest(text, size, options, [&](std::string_view bytes, const Request& request) {
    PageText page(expectedPageBytes(bytes.size()));
    renderPageInPlace(bytes, request.escapedTitle, request.options, request.style, request.body, page);
    resultSize = page.view().size();
    result = page.release();
  });
  if (status != TOLVU_OK) return status;
  *html = result;
  if (length) *length = resultSize;
  return TOLVU_OK;
}

void tolvu_free_string(char* html) { std::free(html); }

const char* tolvu_version(void) { return TOLVU_VERSION; }

}  // extern "C"
