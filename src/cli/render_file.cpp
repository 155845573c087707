/*
 * Turns one input into one output by one of three routes. A named file wanted as a plain page goes
 * through the preview provider, unless the job keeps it on the calling thread; any other named
 * file is streamed from reader to output; standard input is read whole first. Read errors travel
 * as ReadError values and become text only in readFailure, so renderFile hands its caller a
 * finished message, or "" once the output is committed.
 */
#include "cli/render_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include "tree/names.h"
#include "cli/output.h"
#include "preview/preview_provider.h"
#include "preview/quicklook.h"

namespace tolvu {

namespace {

std::variant<std::string, ReadError> readStandardInput() {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      // A signal that interrupts the read is no error: the loop tries again and keeps the bytes
      // gathered so far.
      if (errno == EINTR) continue;
      // Saved first, since a later library call may change errno.
      const int code = errno;
      return ReadError{"-", code, std::strerror(code)};
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string writeFailure(const OutputFile& out) {
  return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
}

// The page of a file as the provider answers a file request: the reply's data, or the read error.
std::variant<std::string, ReadError> previewThroughProvider(const std::string& path, const PreviewStyle& style) {
  PreviewProvider provider(style);
  std::promise<std::pair<std::shared_ptr<QLPreviewReply>, std::optional<NSError>>> answered;
  auto answer = answered.get_future();
  provider.providePreview(QLFilePreviewRequest(NSURL::fileURLWithPath(path)),
                          [&answered](std::shared_ptr<QLPreviewReply> reply, std::optional<NSError> error) {
                            answered.set_value({std::move(reply), std::move(error)});
                          });
  // Blocks until the handler has run. The handler holds a reference to the local promise, so
  // returning earlier would leave it dangling.
  auto [reply, error] = answer.get();
  if (error) return ReadError{error->path, error->code, error->localizedDescription};
  return reply->data();
}

}  // namespace

std::string headingTitle(std::string_view html) {
  // The first h1, else the first heading of any level.
  std::size_t start = std::string_view::npos;
  for (std::size_t at = html.find("<h"); at != std::string_view::npos; at = html.find("<h", at + 2)) {
    // The length test comes first so that both characters exist. The digit and the character after
    // it rule out tags such as <hr>, <head> and <header>.
    if (at + 3 >= html.size() || html[at + 2] < '1' || html[at + 2] > '6' ||
        (html[at + 3] != '>' && html[at + 3] != ' '))
      continue;
    // Remembers the first heading of any level but keeps looking, as a later h1 takes precedence.
    if (start == std::string_view::npos) start = at;
    if (html[at + 2] == '1') {
      start = at;
      break;
    }
  }
  if (start == std::string_view::npos) return {};
  // The closing tag must match the level found: a start at "<h2" looks for "</h2>".
  const std::string close = std::string("</h") + html[start + 2] + ">";
  const std::size_t open = html.find('>', start), end = html.find(close, start);
  if (open == std::string_view::npos || end == std::string_view::npos || end < open) return {};
  // Its text without tags (still escaped, as a title is inserted), white space made single spaces.
  std::string title;
  bool inTag = false, space = false;
  // White space only sets a flag, and the space is written before the next text character, so none
  // leads or trails: "<h1> A \n<em>b</em> </h1>" gives "A b".
  for (const char c : html.substr(open + 1, end - open - 1)) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (inTag) continue;
    else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') space = !title.empty();
    else {
      if (space) title += ' ';
      space = false;
      title += c;
    }
  }
  return title;
}

std::variant<std::string, ReadError> readDocument(const std::string& path) {
  return path == "-" ? readStandardInput() : readWholeFile(path);
}

std::string readFailure(const ReadError& error) {
  const std::string name = error.path == "-" ? "standard input" : quotedName(error.path);
  return "tolvu: cannot read " + name + ": " + error.reason + "\n";
}

std::string renderFile(const std::string& input, const std::string& output, const RenderJob& job) {
  // The provider is handed only the path and the style, so a job with any of these options set
  // must take another route.
  const bool plainPage = !job.body && !job.options.sourceMap && !job.options.lineNumbers &&
                         job.options.dialect == Dialect::tolvu && !job.options.highlight &&
                         job.options.outline != Outline::on && !typesetsMaths(job.options);
  if (plainPage && input != "-" && !job.onThisThread) {
    auto page = previewThroughProvider(input, job.style);
    if (auto* error = std::get_if<ReadError>(&page)) return readFailure(*error);
    OutputFile out(output);
    out.write(std::get<std::string>(page));
    return out.commit() ? "" : writeFailure(out);
  }
  if (input != "-") {
    // A named file is read as its lines are wanted, and its output goes out block by block as it
    // is made: neither exists whole.
    auto opened = DocumentFile::open(input);
    // No OutputFile exists yet, so an input that cannot be opened leaves the output alone.
    if (auto* error = std::get_if<ReadError>(&opened)) return readFailure(*error);
    OutputFile out(output);
    if (!out.ok()) return writeFailure(out);
    const BodySink sink = [&out](std::string_view html) { out.write(html); };
    auto& file = std::get<DocumentFile>(opened);
    // Lines are read during rendering, so a read error can still turn up here, after part of the
    // page has gone to the sink.
    const auto error = job.body ? renderDocumentBody(file, job.options, sink)
                                : renderPage(file, escapedTitle(input), job.options, job.style, sink);
    if (error) return readFailure(*error);  // the output written so far is dropped
    return out.commit() ? "" : writeFailure(out);
  }
  auto read = readStandardInput();
  if (auto* error = std::get_if<ReadError>(&read)) return readFailure(*error);
  std::string& bytes = std::get<std::string>(read);
  OutputFile out(output);
  if (!out.ok()) return writeFailure(out);
  if (job.body) {
    renderDocumentBody(std::move(bytes), job.options, [&out](std::string_view html) { out.write(html); });
  } else {
    // Standard input has no name: its page is titled after its first heading, known once rendered.
    std::string page;
    renderPage(std::move(bytes), "", job.options, job.style, [&page](std::string_view html) { page += html; });
    // The empty title passed to renderPage leaves this empty element to fill. The second position
    // marks where the head ends, so the heading search skips the head's own content.
    const auto title = page.find("<title></title>"), body = page.find("\n</head>\n<body");
    // The offset 7 is the length of "<title>", which puts the text between the two tags. If either
    // marker is absent the page goes out as rendered.
    if (title != std::string::npos && body != std::string::npos)
      page.insert(title + 7, headingTitle(std::string_view(page).substr(body)));
    out.write(page);
  }
  return out.commit() ? "" : writeFailure(out);
}

}  // namespace tolvu
