#include "preview/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <numeric>

#include "markdown/renderer.h"
#include "preview/page.h"
#include "preview/style.h"
#include "text/html.h"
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
  std::u16string decoded = text::decodeUtf8(bytes);
  std::u16string_view rest = decoded;
  if (!rest.empty() && rest.front() == u'\uFEFF') rest.remove_prefix(1);
  // One pass doing what the literal replacements do in order: CR LF to LF, tab to four spaces,
  // then a split at every LF. A lone CR stays in its line.
  std::vector<std::u16string> lines;
  std::u16string line;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char16_t c = rest[i];
    if (c == u'\n' || (c == u'\r' && i + 1 < rest.size() && rest[i + 1] == u'\n')) {
      if (c == u'\r') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else if (c == u'\t') {
      line.append(4, u' ');
    } else {
      line.push_back(c);
    }
  }
  lines.push_back(std::move(line));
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

std::string renderPage(std::string_view bytes, std::string_view path, RenderOptions options) {
  const std::vector<std::u16string> lines = documentLines(bytes);
  return page(escapedTitle(path), PreviewStyle{}.css(), renderBody(lines, options));
}

std::variant<std::string, ReadError> previewPage(const std::string& path) {
  auto read = readWholeFile(path);
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  return renderPage(std::get<std::string>(read), path);
}
