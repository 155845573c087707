#include "preview/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diagrams/diagrams.h"
#include "gfm/render.h"
#include "highlight/highlight.h"
#include "maths/scope.h"
#include "markdown/renderer.h"
#include "preview/outline.h"
#include "preview/page.h"
#include "preview/style.h"
#include "text/html.h"
#include "text/memory.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tolvu {

namespace {

ReadError errorFor(const std::string& path, int code) { return ReadError{path, code, std::strerror(code)}; }

// How many bytes of `bytes` are `c`, sixteen at a time.
std::size_t countOf(std::string_view bytes, char c) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  while (i + 16 <= bytes.size()) {
    // Each byte lane counts its matches (a match compares as -1), up to 255 before they are added up.
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= bytes.size(); ++k, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < bytes.size(); ++i) count += bytes[i] == c;
  return count;
}

}  // namespace

std::string_view rawValue(Dialect dialect) { return dialect == Dialect::github ? "github" : "tolvu"; }

std::string_view rawValue(DiagramOutput output) { return output == DiagramOutput::svg ? "svg" : "source"; }

std::optional<DiagramOutput> diagramOutput(std::string_view raw) {
  for (const DiagramOutput each : allDiagramOutputs)
    if (rawValue(each) == raw) return each;
  return std::nullopt;
}

bool drawsDiagrams(const RenderOptions& options) {
  return options.diagrams.value_or(options.dialect == Dialect::github ? DiagramOutput::svg : DiagramOutput::source) ==
         DiagramOutput::svg;
}

std::optional<Dialect> dialect(std::string_view raw) {
  for (const Dialect each : allDialects)
    if (rawValue(each) == raw) return each;
  return std::nullopt;
}

std::string_view rawValue(MathsOutput maths) { return maths == MathsOutput::mathml ? "mathml" : "source"; }

std::optional<MathsOutput> mathsOutput(std::string_view raw) {
  for (const MathsOutput each : allMathsOutputs)
    if (rawValue(each) == raw) return each;
  return std::nullopt;
}

bool typesetsMaths(const RenderOptions& options) {
  return options.maths.value_or(options.dialect == Dialect::github ? MathsOutput::mathml : MathsOutput::source) ==
         MathsOutput::mathml;
}

namespace {

// `path` opened for reading, and what the system knows of it; a folder cannot be read.
std::variant<std::pair<int, struct stat>, ReadError> openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorFor(path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return errorFor(path, code);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return errorFor(path, EISDIR);
  }
  return std::pair{fd, info};
}

// Everything left to read from `fd`, which `info` describes.
std::variant<std::string, ReadError> readRest(int fd, const struct stat& info, const std::string& path) {
  // The bytes are read straight into the string, with no buffer between (on a small file, a
  // buffer's first touch costs more page faults than the copy): a regular file in one read of its
  // size, then a read of one byte that finds its end; what has no size, or grew since it was
  // asked, in pieces of 64 KB.
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    text::adviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(info.st_size));
  }
  std::size_t used = 0;
  for (;;) {
    char next = 0;
    const bool full = used == bytes.size();
    const ssize_t got = full ? ::read(fd, &next, 1) : ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errorFor(path, errno);
    }
    if (full) {
      bytes.resize(used + (std::size_t{1} << 16));
      bytes[used] = next;
    }
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::variant<std::string, ReadError> readWholeFile(const std::string& path) {
  auto opened = openForReading(path);
  if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
  const auto [fd, info] = std::get<std::pair<int, struct stat>>(opened);
  auto bytes = readRest(fd, info, path);
  ::close(fd);
  return bytes;
}

std::variant<DocumentFile, ReadError> DocumentFile::open(const std::string& path) {
  auto opened = openForReading(path);
  if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
  DocumentFile file;
  file.path_ = path;
  const auto& [fd, info] = std::get<std::pair<int, struct stat>>(opened);
  file.fd_ = fd;
  if (S_ISREG(info.st_mode)) file.size_ = static_cast<std::size_t>(info.st_size);
  return file;
}

DocumentFile::DocumentFile(DocumentFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

DocumentFile& DocumentFile::operator=(DocumentFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

DocumentFile::~DocumentFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A read of a document's file that failed part way: the system's error number.
struct FileReadFailure {
  int code;
};

// A document's bytes cut into lines and decoded one line after another. This gives what decoding
// everything first gives: an ill-formed sequence never spans a line feed or carriage return (both
// are single ASCII bytes), and on valid UTF-8 the repairing decoder is the strict one. Then, as
// the literal replacements do in order: CR LF becomes LF, each tab four spaces, and the text is
// split at every LF. A lone CR stays in its line.
//
// The bytes are whole in memory, or read from a file a piece at a time as lines are taken. With
// `owned`, bytes in memory belong to the caller's buffer, which is given back to the kernel as it
// is read, so that the document's bytes and its decoded lines are not both resident whole.
class LineDecoder {
 public:
  LineDecoder(std::string_view bytes, char* owned) : bytes_(bytes), owned_(owned) {
    // A byte-order mark is a whole sequence of its own: dropping its bytes drops its character.
    if (bytes_.starts_with("\xEF\xBB\xBF")) bytes_.remove_prefix(3);
    if (owned_) owned_ += bytes_.data() - owned_;  // past a byte-order mark, like the offsets below
    tabs_ = tabsAhead_ = countOf(bytes_, '\t');
    atEnd_ = true;
  }
  // Reads the file open at `fd` as lines are taken; a failed read throws FileReadFailure. A regular
  // file's `size` makes a small one's buffer small; anything else is read into the largest.
  LineDecoder(int fd, std::optional<std::size_t> size)
      : fd_(fd),
        capacity_(size ? std::clamp(*size + 1, kSmallest, kBufferBytes) : kBufferBytes),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {
    while (!atEnd_ && bytes_.size() < 3) refill();
    if (bytes_.starts_with("\xEF\xBB\xBF")) start_ = 3;
  }

  // The next line's bytes, without its line end, and how many tabs they hold.
  struct Piece {
    std::string_view bytes;
    std::size_t tabs = 0;
    // The most UTF-16 units it decodes to: decoding never makes more units than there are bytes,
    // and a tab grows by three.
    std::size_t maxUnits() const { return bytes.size() + 3 * tabs; }
  };
  // Takes the next line; more() then says whether another follows. Its bytes stay valid until
  // the next line is taken.
  Piece take() {
    std::size_t feed = bytes_.find('\n', start_);
    while (feed == std::string_view::npos && !atEnd_) {
      const std::size_t searched = bytes_.size() - start_;
      refill();
      feed = bytes_.find('\n', start_ + searched);
    }
    std::string_view line =
        bytes_.substr(start_, feed == std::string_view::npos ? std::string_view::npos : feed - start_);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    more_ = feed != std::string_view::npos;
    start_ = more_ ? feed + 1 : bytes_.size();
    // Lines are only searched for tabs while tabs lie ahead.
    const std::size_t tabs = tabsAhead_ ? countOf(line, '\t') : 0;
    tabsAhead_ -= tabs;
    return Piece{line, tabs};
  }
  bool more() const { return more_; }

  // Decodes the piece just taken into `line`, which has room for its maxUnits(); returns the units
  // written. The bytes read so far may be given back after this.
  std::size_t decode(const Piece& piece, char16_t* line) {
    std::size_t length = text::decodeUtf8RepairingInto(line, piece.bytes);
    if (piece.tabs) {
      // Each tab becomes four spaces, working from the end so that nothing is overwritten unread.
      std::size_t to = length + 3 * piece.tabs;
      for (std::size_t from = length; from > 0;) {
        const char16_t c = line[--from];
        if (c == u'\t') {
          to -= 4;
          std::fill_n(line + to, 4, u' ');
        } else {
          line[--to] = c;
        }
      }
      length += 3 * piece.tabs;
    }
    if (owned_ && start_ - released_ >= kReleaseStep) {
      text::releasePages(owned_ + released_, start_ - released_);
      released_ = start_ & ~(kReleaseStep - 1);
    }
    return length;
  }

  // Frees the buffer of a file's bytes, once every line is taken and decoded.
  void releaseBuffer() {
    buffer_.reset();
    bytes_ = {};
    start_ = 0;
  }

  // The bytes in memory: the whole document, or what was read of a file and not yet taken over.
  std::string_view bytes() const { return bytes_; }
  std::size_t tabs() const { return tabs_; }

 private:
  static constexpr std::size_t kReleaseStep = std::size_t{1} << 22;
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;
  static constexpr std::size_t kSmallest = 64;

  // Reads more of the file at the buffer's end. When little room is left there, the bytes not yet
  // taken move to the front first, or, when they are more than half the buffer, into one twice as
  // large: the buffer is as large as the longest line needs, and every byte moves a bounded number
  // of times, however small the pieces a read gives. A buffer grown for a long line goes back to
  // the usual size once the bytes it keeps fit there.
  void refill() {
    std::size_t used = bytes_.size();
    if (capacity_ - used < capacity_ / 4) {
      const std::size_t kept = used - start_;
      if (capacity_ > kBufferBytes && kept <= kBufferBytes / 2) {
        moveTo(kBufferBytes, kept);
      } else if (kept <= capacity_ / 2) {
        std::memmove(buffer_.get(), buffer_.get() + start_, kept);
      } else {
        moveTo(2 * capacity_, kept);
      }
      start_ = 0;
      used = kept;
    }
    ssize_t got = 0;
    do got = ::read(fd_, buffer_.get() + used, capacity_ - used);
    while (got < 0 && errno == EINTR);
    if (got < 0) throw FileReadFailure{errno};
    atEnd_ = got == 0;
    const std::string_view fresh(buffer_.get() + used, static_cast<std::size_t>(got));
    tabsAhead_ += countOf(fresh, '\t');
    bytes_ = std::string_view(buffer_.get(), used + fresh.size());
  }

  // The `kept` bytes from start_ on into a new buffer of `capacity` bytes.
  void moveTo(std::size_t capacity, std::size_t kept) {
    auto moved = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(moved.get(), buffer_.get() + start_, kept);
    buffer_ = std::move(moved);
    capacity_ = capacity;
  }

  std::string_view bytes_;
  char* owned_ = nullptr;
  int fd_ = -1;
  std::size_t capacity_ = 0;
  std::unique_ptr<char[]> buffer_;  // of a file's bytes
  bool atEnd_ = false;              // nothing more to read than bytes_ holds
  std::size_t start_ = 0;           // where the next line starts in bytes_
  std::size_t released_ = 0;        // bytes before this offset may already be given back
  std::size_t tabs_ = 0;            // in the whole document, when it is in memory
  std::size_t tabsAhead_ = 0;       // in bytes_ from start_ on
  bool more_ = true;
};

MarkdownRenderer::LineBuffer decodeLines(std::string_view bytes) {
  LineDecoder decoder(bytes, nullptr);
  MarkdownRenderer::LineBuffer lines;
  // The room left always holds the rest of the document, this line's grown tabs included.
  const std::string_view text = decoder.bytes();
  lines.reserve(text.size() + 3 * decoder.tabs(), countOf(text, '\n') + 1);
  do {
    const LineDecoder::Piece piece = decoder.take();
    lines.endLine(decoder.decode(piece, lines.tail()));
  } while (decoder.more());
  return lines;
}

}  // namespace

MarkdownRenderer::LineBuffer documentLines(std::string_view bytes) { return decodeLines(bytes); }

PageText::PageText(std::size_t expected) : expected_(expected) {}

PageText::~PageText() { std::free(data_); }

void PageText::grow(std::size_t needed) {
  if (needed >= std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  if (needed + 1 <= capacity_) return;  // room for the NUL that release() puts after the text
  std::size_t wanted =
      std::max(needed + 1, capacity_ ? capacity_ + std::max(capacity_ / 16, std::size_t{1} << 12) : expected_ + 1);
  char* grown = static_cast<char*>(std::realloc(data_, wanted));
  // Short of the room it would grow by, it takes what it needs.
  if (!grown && wanted > needed + 1) grown = static_cast<char*>(std::realloc(data_, wanted = needed + 1));
  if (!grown) throw std::bad_alloc();
  data_ = grown;
  capacity_ = wanted;
}

void PageText::append(std::string_view piece) {
  if (piece.empty()) return;
  grow(size_ + piece.size());
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
}

void PageText::prepend(std::string_view piece) {
  if (piece.empty()) return;
  grow(size_ + piece.size());
  if (size_) std::memmove(data_ + piece.size(), data_, size_);
  std::memcpy(data_, piece.data(), piece.size());
  size_ += piece.size();
}

char* PageText::release() {
  if (!data_) {  // nothing was written
    data_ = static_cast<char*>(std::malloc(1));
    if (!data_) throw std::bad_alloc();
    capacity_ = 1;
  }
  data_[size_] = '\0';  // the room always has a byte past the text
  // Shrinking gives the room back; where it cannot, the block stays as it is.
  if (capacity_ > size_ + 1)
    if (char* fitted = static_cast<char*>(std::realloc(data_, size_ + 1))) data_ = fitted;
  size_ = capacity_ = 0;
  return std::exchange(data_, nullptr);
}

std::size_t expectedPageBytes(std::size_t bytes) {
  constexpr std::size_t kLargestHead = std::size_t{1} << 15;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return 0;
  return bytes + bytes / 4 + kLargestHead;
}

std::string_view documentName(std::string_view path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1)
    name.remove_prefix(slash + 1);
  // The last extension goes; a leading dot (a hidden file's name) is no extension.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
    name = name.substr(0, dot);
  return name;
}

std::string escapedTitle(std::string_view path) {
  return text::toUtf8(text::escaped(text::decodeUtf8(documentName(path))));
}

namespace {

// The map that names each line its own number, when source mapping is on.
std::vector<int> identityMap(MarkdownRenderer::Lines lines, RenderOptions options) {
  std::vector<int> map(options.sourceMap ? lines.size() : 0);
  std::iota(map.begin(), map.end(), 0);
  return map;
}

MarkdownRenderer::LineMap lineMap(const std::vector<int>& map, RenderOptions options) {
  if (!options.sourceMap) return std::nullopt;
  return std::span<const int>(map);
}

constexpr std::size_t kPieceUnits = std::size_t{1} << 15;

// Where the UTF-8 pieces are written: made once per body, as large as a piece can be (3 bytes a
// unit), and not filled beforehand, so only what the pieces write is ever touched.
class Utf8Room {
 public:
  char* bytes() { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_ = std::make_unique_for_overwrite<char[]>(3 * kPieceUnits);
};

// Hands `html` to `sink` as UTF-8, a piece of at most kPieceUnits units at a time, so that a block's
// HTML never exists whole in both forms. Pieces end between characters, never between the two
// halves of a surrogate pair.
void sendUtf8(std::u16string_view html, Utf8Room& room, const BodySink& sink) {
  while (!html.empty()) {
    std::size_t size = std::min(html.size(), kPieceUnits);
    if (size < html.size() && html[size - 1] >= 0xD800 && html[size - 1] <= 0xDBFF) --size;
    sink(std::string_view(room.bytes(), text::writeUtf8(room.bytes(), html.substr(0, size))));
    html.remove_prefix(size);
  }
}

}  // namespace

namespace {

gfm::RenderOptions gfmOptions(RenderOptions options) { return {options.sourceMap, options.lineNumbers}; }

// The GitHub dialect reads the document's own bytes: lines given already decoded are joined again.
std::string githubBody(MarkdownRenderer::Lines lines, RenderOptions options) {
  std::string bytes;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) bytes += '\n';
    text::appendUtf8(bytes, lines[k]);
  }
  const highlight::Scope highlighting(options.highlight);
  const maths::Scope typesetting(typesetsMaths(options));
  const diagrams::Scope drawing(drawsDiagrams(options));
  return gfm::renderBody(bytes, gfmOptions(options));
}

// The language of a GitHub-dialect page whose front matter names none: none is known, and a page
// must say so for a screen reader to read it in the reader's own voice ("und": undetermined).
constexpr std::string_view kDefaultLanguage = "und";

// The head of a page: a GitHub-dialect page, whose body may hold sanitised HTML of the document's,
// also forbids scripts and outside resources but images in its own head, has its own rules, its
// article in a <main> landmark and the language its front matter names. An outline goes before the
// article, its rules after the others. `diagramRules`: the first style element also sets the
// diagrams'.
std::string headFor(std::string_view escapedTitle, const PreviewStyle& style, RenderOptions options, bool diagramRules,
                    std::optional<std::string> outline = std::nullopt, std::string_view language = {}) {
  if (options.dialect == Dialect::tolvu && !outline && !diagramRules)
    return pageHead(escapedTitle, style, options.highlight, typesetsMaths(options));
  std::string afterBody(style.vision == ColorVision::normal ? "" : kColorVisionFilters);
  std::string rules(options.dialect == Dialect::github ? kGithubStylesheet : "");
  if (options.highlight) rules += highlight::stylesheet();
  if (typesetsMaths(options)) rules += maths::stylesheet();
  if (diagramRules) rules += diagrams::stylesheet();
  if (outline) {
    // A long document's outline is long too: it is moved, not copied, where it can be.
    if (afterBody.empty()) afterBody = std::move(*outline);
    else afterBody += *outline;
    rules += outlineStylesheet(maxWidthPixels(style.width));
  }
  if (options.dialect == Dialect::tolvu) return pageHead(escapedTitle, style.css(), afterBody, rules);
  afterBody += "<main>";
  return pageHead(escapedTitle, style.css(), afterBody, rules, kContentSecurityPolicy,
                  language.empty() ? kDefaultLanguage : language);
}

std::string_view pageTail(RenderOptions options) {
  return options.dialect == Dialect::github ? kMainPageTail : kPageTail;
}

// Whether a page's head is made after its body: a GitHub-dialect page's (its language and outline
// come from the body, which is made whole anyway), and a page with an outline.
bool headNeedsBody(RenderOptions options) {
  return options.dialect == Dialect::github || options.outline == Outline::on;
}

// The language that a GitHub-dialect body's front matter names (gfm/front_matter.h).
std::string_view languageOf(std::string_view body) {
  static constexpr std::string_view table = "<table class=\"front-matter\" tabindex=\"0\" data-lang=\"";
  if (!body.starts_with(table)) return {};
  const std::size_t end = body.find('"', table.size());
  return end == std::string_view::npos ? std::string_view() : body.substr(table.size(), end - table.size());
}

// Whether a GitHub-dialect body drew a diagram: its head then carries the diagrams' rules, and only
// then (a Tolvu-dialect head, streamed before its body, carries them whenever diagrams are drawn).
bool drewDiagram(std::string_view body, RenderOptions options) {
  if (!drawsDiagrams(options)) return false;
  return options.dialect == Dialect::tolvu ||
         body.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"diagram diagram-") != std::string_view::npos;
}

// The head of a page whose body is made.
std::string headAfter(std::string_view body, std::string_view escapedTitle, const PreviewStyle& style,
                      RenderOptions options) {
  std::optional<std::string> outline;
  const bool github = options.dialect == Dialect::github;
  if (options.outline == Outline::on || (options.outline == Outline::automatic && github))
    outline = outlineHtml(body, options.outline == Outline::on ? 1 : 3);
  return headFor(escapedTitle, style, options, drewDiagram(body, options), std::move(outline),
                 options.dialect == Dialect::github ? languageOf(body) : std::string_view());
}

// The whole page of a body made first.
void sendPage(std::string_view body, std::string_view escapedTitle, RenderOptions options, const PreviewStyle& style,
              const BodySink& sink) {
  sink(headAfter(body, escapedTitle, style, options));
  sink(body);
  sink(pageTail(options));
}

}  // namespace

std::u16string renderBody(MarkdownRenderer::Lines lines, RenderOptions options) {
  if (options.dialect == Dialect::github) return text::decodeUtf8(githubBody(lines, options));
  const auto map = identityMap(lines, options);
  const highlight::Scope highlighting(options.highlight);
  const maths::Scope typesetting(typesetsMaths(options));
  const diagrams::Scope drawing(drawsDiagrams(options));
  return MarkdownRenderer::renderBlocks(lines, false, options.lineNumbers, lineMap(map, options));
}

void renderBody(MarkdownRenderer::Lines lines, RenderOptions options, const BodySink& sink) {
  if (options.dialect == Dialect::github) return sink(githubBody(lines, options));
  const auto map = identityMap(lines, options);
  const highlight::Scope highlighting(options.highlight);
  const maths::Scope typesetting(typesetsMaths(options));
  const diagrams::Scope drawing(drawsDiagrams(options));
  Utf8Room room;
  MarkdownRenderer::renderBlocks(lines, false, options.lineNumbers, lineMap(map, options),
                                 [&](std::u16string_view html) { sendUtf8(html, room, sink); });
}

namespace {

// The body of the lines `decoder` takes, a window at a time; `whenRead` is called once every line
// is read. `expectedLines` is the document's number of lines, where it is known.
void renderDecoded(LineDecoder& decoder, const std::function<void()>& whenRead, std::size_t expectedLines,
                   RenderOptions options, const BodySink& sink, MarkdownRenderer::WindowSize window) {
  MarkdownRenderer::LineWindow lines(
      [&decoder, &whenRead](MarkdownRenderer::LineWindow& into) {
        const LineDecoder::Piece piece = decoder.take();
        into.endLine(decoder.decode(piece, into.lineRoom(piece.maxUnits())));
        if (decoder.more()) return true;
        if (whenRead) whenRead();
        return false;
      },
      options.sourceMap, expectedLines);
  const highlight::Scope highlighting(options.highlight);
  const maths::Scope typesetting(typesetsMaths(options));
  const diagrams::Scope drawing(drawsDiagrams(options));
  Utf8Room room;
  MarkdownRenderer::renderBlocks(
      lines, options.lineNumbers, options.sourceMap, [&](std::u16string_view html) { sendUtf8(html, room, sink); },
      window);
}

void renderGithubBody(std::string_view bytes, RenderOptions options, const BodySink& sink,
                      const std::function<void()>& whenRead) {
  const highlight::Scope highlighting(options.highlight);
  const maths::Scope typesetting(typesetsMaths(options));
  const diagrams::Scope drawing(drawsDiagrams(options));
  std::string body = gfm::renderBody(bytes, gfmOptions(options));
  if (whenRead) whenRead();
  sink(body);
}

// The lines whose views a window reserves up front: the document's, up to many windows' worth. A
// window longer than that (a block of more lines) grows its views as it reads.
std::size_t viewsToReserve(std::string_view bytes) {
  constexpr std::size_t kMostReserved = std::size_t{1} << 14;
  return std::min(countOf(bytes, '\n') + 1, kMostReserved);
}

}  // namespace

void renderDocumentBody(std::string bytes, RenderOptions options, const BodySink& sink,
                        MarkdownRenderer::WindowSize window) {
  // Every line read, the bytes are not needed any more.
  const std::function<void()> release = [&bytes] { std::string().swap(bytes); };
  if (options.dialect == Dialect::github) return renderGithubBody(bytes, options, sink, release);
  // The lines are decoded a window at a time, as the driver asks for them; the bytes are freed as
  // they are read, so a document exists whole only as its bytes, and only until they are read.
  LineDecoder decoder(bytes, bytes.data());
  renderDecoded(decoder, release, viewsToReserve(decoder.bytes()), options, sink, window);
}

void renderDocumentBodyInPlace(std::string_view bytes, RenderOptions options, const BodySink& sink) {
  if (options.dialect == Dialect::github) return renderGithubBody(bytes, options, sink, {});
  LineDecoder decoder(bytes, nullptr);
  renderDecoded(decoder, {}, viewsToReserve(decoder.bytes()), options, sink, {});
}

std::optional<ReadError> renderDocumentBody(DocumentFile& file, RenderOptions options, const BodySink& sink,
                                            MarkdownRenderer::WindowSize window) {
  if (options.dialect == Dialect::github) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return errorFor(file.path(), errno);
    auto read = readRest(file.fd(), info, file.path());
    if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
    renderDocumentBody(std::move(std::get<std::string>(read)), options, sink, window);
    return std::nullopt;
  }
  try {
    LineDecoder decoder(file.fd(), file.size());
    // A small file is read whole by now, so its lines are counted as a whole document's are.
    renderDecoded(
        decoder, [&decoder] { decoder.releaseBuffer(); }, viewsToReserve(decoder.bytes()), options, sink, window);
  } catch (const FileReadFailure& failure) {
    return errorFor(file.path(), failure.code);
  }
  return std::nullopt;
}

std::string renderPage(std::string bytes, std::string_view path, RenderOptions options, const PreviewStyle& style) {
  if (headNeedsBody(options)) {
    std::string body;
    renderDocumentBody(std::move(bytes), options, [&body](std::string_view html) { body += html; });
    std::string out = headAfter(body, escapedTitle(path), style, options);
    out.reserve(out.size() + body.size() + kMainPageTail.size());
    out += body;
    out += pageTail(options);
    return out;
  }
  std::string out = headFor(escapedTitle(path), style, options, drawsDiagrams(options));
  // Only the pages written are resident, so a generous reservation costs nothing, while growing
  // a page-sized string would copy it.
  out.reserve(out.size() + 2 * bytes.size() + kPageTail.size());
  text::adviseHugePages(out.data(), out.capacity());
  renderDocumentBody(std::move(bytes), options, [&out](std::string_view html) { out += html; });
  out += kPageTail;
  return out;
}

void renderPage(std::string bytes, std::string_view escapedTitle, RenderOptions options, const PreviewStyle& style,
                const BodySink& sink) {
  if (headNeedsBody(options)) {
    PageText body(expectedPageBytes(bytes.size()));
    renderDocumentBody(std::move(bytes), options, [&body](std::string_view html) { body.append(html); });
    return sendPage(body.view(), escapedTitle, options, style, sink);
  }
  sink(headFor(escapedTitle, style, options, drawsDiagrams(options)));
  renderDocumentBody(std::move(bytes), options, sink);
  sink(kPageTail);
}

void renderPageInPlace(std::string_view bytes, std::string_view escapedTitle, RenderOptions options,
                       const PreviewStyle& style, const BodySink& sink) {
  if (headNeedsBody(options)) {
    PageText body(expectedPageBytes(bytes.size()));
    renderDocumentBodyInPlace(bytes, options, [&body](std::string_view html) { body.append(html); });
    return sendPage(body.view(), escapedTitle, options, style, sink);
  }
  sink(headFor(escapedTitle, style, options, drawsDiagrams(options)));
  renderDocumentBodyInPlace(bytes, options, sink);
  sink(kPageTail);
}

void renderPageInPlace(std::string_view bytes, std::string_view escapedTitle, RenderOptions options,
                       const PreviewStyle& style, bool body, PageText& page) {
  const BodySink append = [&page](std::string_view html) { page.append(html); };
  if (body) return renderDocumentBodyInPlace(bytes, options, append);
  if (!headNeedsBody(options)) {
    page.append(headFor(escapedTitle, style, options, drawsDiagrams(options)));
    renderDocumentBodyInPlace(bytes, options, append);
    return page.append(kPageTail);
  }
  // The body is written where the page will hold it; its head, made from it, goes in front.
  renderDocumentBodyInPlace(bytes, options, append);
  page.prepend(headAfter(page.view(), escapedTitle, style, options));
  page.append(pageTail(options));
}

std::optional<ReadError> renderPage(DocumentFile& file, std::string_view escapedTitle, RenderOptions options,
                                    const PreviewStyle& style, const BodySink& sink) {
  if (headNeedsBody(options)) {
    PageText body(expectedPageBytes(file.size().value_or(0)));
    if (auto error = renderDocumentBody(file, options, [&body](std::string_view html) { body.append(html); }))
      return error;
    sendPage(body.view(), escapedTitle, options, style, sink);
    return std::nullopt;
  }
  sink(headFor(escapedTitle, style, options, drawsDiagrams(options)));
  if (auto error = renderDocumentBody(file, options, sink)) return error;
  sink(kPageTail);
  return std::nullopt;
}

std::variant<std::string, ReadError> previewPage(const std::string& path, const PreviewStyle& style) {
  auto read = readWholeFile(path);
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  return renderPage(std::move(std::get<std::string>(read)), path, {}, style);
}

}  // namespace tolvu
