// The host's side of the stand-in: the `tolvu` program's command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <variant>

#include "preview/pipeline.h"
#include "preview/preview_provider.h"
#include "preview/quicklook.h"
#include "text/utf.h"

namespace {

// Parses the command line, renders one Markdown input and writes the HTML to standard output or
// the -o path. A named file with no marking options goes through PreviewProvider; other full pages
// are built as one string by renderPage, and --body streams pieces to the output as they are
// rendered. On each route the input has been read before Output opens its file. The exit status is
// 0 for success, 1 for a failed read or write, and 2 for a bad command line.
constexpr std::string_view kUsage =
    "usage: tolvu [OPTIONS] FILE\n"
    "Renders the Markdown file FILE (- for standard input) to one self-contained HTML page.\n"
    "\n"
    "  --body           print only the body HTML\n"
    "  --source-map     mark the HTML with the source lines and text it came from\n"
    "  --line-numbers   mark every top-level block with its line number\n"
    "  -o PATH          write to PATH instead of standard output\n"
    "  --help           show this help\n"
    "  --version        show the version\n";

// The defaults describe the plain page on standard output. A repeated -o replaces the earlier
// path, while a second FILE is refused by the parser.
struct Arguments {
  bool body = false;
  RenderOptions options;
  std::string output;  // empty: standard output
  std::string file;
};

// The precision argument bounds the print because a string_view need not end in a null byte.
int usageError(std::string_view message) {
  std::fprintf(stderr, "tolvu: %.*s\nTry 'tolvu --help'.\n", static_cast<int>(message.size()), message.data());
  return 2;
}

int readFailure(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "tolvu: cannot read %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}

std::variant<std::string, ReadError> readStandardInput() {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    // A short count means end of input or an error, which only ferror tells apart, so the bytes
    // are appended first and the error is checked after the loop.
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(stdin)) return ReadError{"-", EIO, std::strerror(EIO)};
  return bytes;
}

// Standard output or the -o file; opened before the first write, checked once at the end.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (file_ && file_ != stdout) std::fclose(file_);
  }

  // False (with the message written) when the file cannot be created.
  bool open() {
    file_ = path_.empty() ? stdout : std::fopen(path_.c_str(), "wb");
    if (!file_) std::fprintf(stderr, "tolvu: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
    return file_ != nullptr;
  }
  void write(std::string_view data) {
    // The first short write clears ok_, and later calls then do nothing. The caller learns of it
    // from close(), so it can stream many pieces without checking each one.
    if (ok_ && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) ok_ = false;
  }
  // The exit status: 0, or 1 with a message when anything failed to reach the file.
  int close() {
    // Buffered data may fail only when it is flushed, so this result counts as much as those of
    // the writes. Standard output is flushed but left open.
    const bool closed = file_ == stdout ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
    // fclose ends the stream even when it reports failure, so the pointer is cleared to keep the
    // destructor from closing it twice.
    if (file_ != stdout) file_ = nullptr;
    if (ok_ && closed) return 0;
    std::fprintf(stderr, "tolvu: cannot write %s: %s\n", path_.empty() ? "standard output" : path_.c_str(),
                 std::strerror(errno));
    return 1;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool ok_ = true;
};

// The data is complete before this runs, so a failed read never truncates an existing -o file.
int writeOut(const Arguments& arguments, std::string_view data) {
  Output out(arguments.output);
  if (!out.open()) return 1;
  out.write(data);
  return out.close();
}

// The plain preview goes the way the desktop sends it: one file request to one provider.
int previewThroughProvider(const Arguments& arguments) {
  PreviewProvider provider;
  // The callback may run before providePreview returns or later: the future holds the answer
  // either way, and get() blocks until it comes. The callback refers to this local promise and
  // must run exactly once, since a second set_value would throw.
  std::promise<std::pair<std::shared_ptr<QLPreviewReply>, std::optional<NSError>>> answered;
  auto answer = answered.get_future();
  provider.providePreview(QLFilePreviewRequest(NSURL::fileURLWithPath(arguments.file)),
                          [&answered](std::shared_ptr<QLPreviewReply> reply, std::optional<NSError> error) {
                            answered.set_value({std::move(reply), std::move(error)});
                          });
  auto [reply, error] = answer.get();
  // The error is tested first, and the reply is dereferenced only when there is none.
  if (error) return readFailure(error->path, error->localizedDescription);
  return writeOut(arguments, reply->data());
}

}  // namespace

int NSExtensionMain(int argc, char** argv) {
  Arguments arguments;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("tolvu %s\n", TOLVU_VERSION);
      return 0;
    }
    if (argument == "--body") {
      arguments.body = true;
    } else if (argument == "--source-map") {
      arguments.options.sourceMap = true;
    } else if (argument == "--line-numbers") {
      arguments.options.lineNumbers = true;
    } else if (argument == "-o") {
      // The next argument is taken as the path whatever it looks like, so "-o --body" writes to a
      // file named --body.
      if (++i == argc) return usageError("-o needs a PATH");
      arguments.output = argv[i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option " + std::string(argument));
    } else if (haveFile) {
      return usageError("one FILE only");
    } else {
      arguments.file = argument;
      haveFile = true;
    }
  }
  if (!haveFile) return usageError("no FILE given");

  // An -o path does not affect this choice: "-o out.html a.md" still goes through the provider,
  // while "--line-numbers a.md" does not.
  const bool plainPage = !arguments.body && !arguments.options.sourceMap && !arguments.options.lineNumbers;
  if (plainPage && arguments.file != "-") return previewThroughProvider(arguments);

  auto read = arguments.file == "-" ? readStandardInput() : readWholeFile(arguments.file);
  if (auto* error = std::get_if<ReadError>(&read)) return readFailure(error->path, error->reason);
  std::string& bytes = std::get<std::string>(read);
  if (!arguments.body) return writeOut(arguments, renderPage(std::move(bytes), arguments.file, arguments.options));
  // The body goes out block by block as it is made.
  Output out(arguments.output);
  if (!out.open()) return 1;
  // A failed write does not stop the rendering; the remaining pieces are dropped and close()
  // returns 1.
  renderDocumentBody(std::move(bytes), arguments.options, [&out](std::string_view html) { out.write(html); });
  return out.close();
}
