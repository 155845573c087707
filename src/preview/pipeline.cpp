#include "preview/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "markdown/renderer.h"
#include "preview/page.h"
#include "preview/style.h"
#include "text/html.h"
#include "text/strings.h"
#include "text/utf.h"

namespace {

ReadError errorFor(const std::string& path, int code) { return ReadError{path, code, std::strerror(code)}; }

}  // namespace

std::variant<std::string, ReadError> readWholeFile(const std::string& path) {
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
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return errorFor(path, code);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::vector<std::u16string> documentLines(std::string_view bytes) {
  // Lines are cut from the bytes and decoded one by one, so the whole text never exists twice.
  // This gives what decoding everything first gives: an ill-formed sequence never spans a line
  // feed or carriage return (both are single ASCII bytes), and on valid UTF-8 the repairing
  // decoder is the strict one. Then, as the literal replacements do in order: CR LF becomes LF,
  // each tab four spaces, and the text is split at every LF. A lone CR stays in its line.
  std::vector<std::u16string> lines;
  lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  for (std::size_t start = 0;;) {
    const std::size_t feed = bytes.find('\n', start);
    std::string_view piece = bytes.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::u16string line = text::decodeUtf8Repairing(piece);
    if (start == 0 && !line.empty() && line.front() == u'\uFEFF') line.erase(0, 1);
    if (piece.find('\t') != std::string_view::npos) line = text::replaceAll(line, u"\t", u"    ");
    lines.push_back(std::move(line));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

std::string escapedTitle(std::string_view path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1)
    name.remove_prefix(slash + 1);
  // The last extension goes; a leading dot (a hidden file's name) is no extension.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
    name = name.substr(0, dot);
  return text::toUtf8(text::escaped(text::decodeUtf8(name)));
}

std::u16string renderBody(const std::vector<std::u16string>& lines, RenderOptions options) {
  if (!options.sourceMap) return MarkdownRenderer::renderBlocks(lines, false, options.lineNumbers, std::nullopt);
  std::vector<int> map(lines.size());
  std::iota(map.begin(), map.end(), 0);
  return MarkdownRenderer::renderBlocks(lines, false, options.lineNumbers, std::span<const int>(map));
}

std::u16string renderDocumentBody(std::string_view bytes, RenderOptions options) {
  // The lines are a temporary of this statement: they are gone before the caller goes on.
  return renderBody(documentLines(bytes), options);
}

std::string renderPage(std::string_view bytes, std::string_view path, RenderOptions options) {
  return page(escapedTitle(path), PreviewStyle{}.css(), renderDocumentBody(bytes, options));
}

std::variant<std::string, ReadError> previewPage(const std::string& path) {
  auto read = readWholeFile(path);
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  return renderPage(std::get<std::string>(read), path);
}
