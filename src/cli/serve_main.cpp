// `tolvu serve`: the preview server, a program of its own so that the HTTP library and what it
// loads (TLS, compression) never slow the start of the one-page program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/serve.h"
#include "preview/pipeline.h"
#include "text/utf.h"

namespace {

constexpr std::string_view kServeUsage =
    "usage: tolvu serve [DIR] [OPTIONS]\n"
    "Serves the Markdown files under DIR (default: the current folder) as pages, rendered on each request.\n"
    "\n"
    "  --port N           port to listen on (default 8808; 0 picks a free one)\n"
    "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
    "  --open             also open the index in the desktop's browser\n"
    "  --max-size BYTES   refuse larger files with 413 (default 67108864)\n"
    "  --font sans|serif  --size PX  --width narrow|medium|wide\n"
    "  --vision normal|protanopia|deuteranopia|tritanopia|achromatopsia\n"
    "  --css FILE         a stylesheet of yours, added to every page\n";

// Callers return this result directly, so the first bad argument ends the command before `serve`
// is called.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tolvu serve: %s\nTry 'tolvu serve --help'.\n", message.c_str());
  return 2;
}

// The first character is tested because strtoull would skip spaces and accept a sign, turning "-1"
// into a huge number. errno is cleared beforehand because a successful call leaves an old value in
// place. With a limit of 65535, "80x" stops at the `*end` test and "70000" at the last one.
// `value` may be overwritten even when the result is false.
bool wholeNumber(const char* text, unsigned long long limit, unsigned long long& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && value <= limit;
}

int serveCommand(int argc, char** argv) {
  ServeSettings settings;
  bool haveFolder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // An option whose branch below reads `value` must be listed here, or that branch gets a null
    // pointer. A listed option without a branch of its own goes to `pageQuery`.
    const bool valued = option == "--port" || option == "--bind" || option == "--max-size" || option == "--font" ||
                        option == "--size" || option == "--width" || option == "--vision" || option == "--css";
    if (valued && i + 1 == argc) return usageError(std::string(option) + " needs a value");
    const char* value = valued ? argv[++i] : nullptr;
    unsigned long long number = 0;
    if (option == "--help" || option == "-h") {
      std::fwrite(kServeUsage.data(), 1, kServeUsage.size(), stdout);
      return 0;
    } else if (option == "--port") {
      if (!wholeNumber(value, 65535, number)) return usageError("invalid port " + std::string(value));
      settings.port = static_cast<int>(number);
    } else if (option == "--bind") {
      settings.bind = value;
    } else if (option == "--css") {
      const auto read = readWholeFile(value);
      if (const auto* error = std::get_if<ReadError>(&read)) {
        std::fprintf(stderr, "tolvu: cannot read %s: %s\n", value, error->reason.c_str());
        // Status 1, not 2: the command line was well formed, but the file could not be read.
        return 1;
      }
      settings.style.extraCSS = text::toUtf8(text::decodeUtf8(std::get<std::string>(read)));
    } else if (option == "--open") {
      settings.open = true;
    } else if (option == "--max-size") {
      if (!wholeNumber(value, ~0ull, number)) return usageError("invalid size " + std::string(value));
      settings.maxSize = number;
    } else if (valued) {
      // Until the program's own option parser takes these, they go the way a page's query does.
      const auto query = pageQuery(std::string(option.substr(2)) + "=" + value, settings.style);
      // "--size 18" arrives here as the query "size=18". The style built so far goes in with it
      // and the whole result replaces it, so earlier choices last only as far as `pageQuery`
      // carries them over.
      if (const auto* error = std::get_if<std::string>(&query)) return usageError(*error);
      settings.style = std::get<PageQuery>(query).style;
    } else if (option.starts_with("-") && option != "-") {
      return usageError("unknown option " + std::string(option));
    } else if (haveFolder) {
      return usageError("one DIR only");
    } else {
      // A lone "-" also lands here, as a folder name. The flag, not the default ".", tells whether
      // DIR was given, so "." followed by "docs" is refused too.
      settings.folder = option;
      haveFolder = true;
    }
  }
  return serve(settings);
}

}  // namespace

// Parsing starts at argv[1], so the word "serve" must not be passed there: it would be taken as
// DIR.
int main(int argc, char** argv) { return serveCommand(argc, argv); }
