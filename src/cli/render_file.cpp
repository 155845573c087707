#include "cli/render_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/names.h"
#include "cli/output.h"

namespace {

std::variant<std::string, ReadError> readStandardInput() {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return ReadError{"-", code, std::strerror(code)};
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string writeFailure(const OutputFile& out) {
  return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
}

}  // namespace

std::variant<std::string, ReadError> readDocument(const std::string& path) {
  return path == "-" ? readStandardInput() : readWholeFile(path);
}

std::string readFailure(const ReadError& error) {
  const std::string name = error.path == "-" ? "standard input" : quotedName(error.path);
  return "tolvu: cannot read " + name + ": " + error.reason + "\n";
}

std::string renderFile(const std::string& input, const std::string& output, const RenderJob& job) {
  // Every page, the preview's own included, goes out block by block as it is made: the provider
  // would hand over the finished page, which then exists twice (its reply keeps it) besides the output.
  auto read = readDocument(input);
  if (auto* error = std::get_if<ReadError>(&read)) return readFailure(*error);
  std::string& bytes = std::get<std::string>(read);
  OutputFile out(output);
  if (!out.ok()) return writeFailure(out);
  const BodySink sink = [&out](std::string_view html) { out.write(html); };
  if (job.body) renderDocumentBody(std::move(bytes), job.options, sink);
  else renderPage(std::move(bytes), escapedTitle(input), job.options, job.style, sink);
  return out.commit() ? "" : writeFailure(out);
}
