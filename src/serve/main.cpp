// `tolvu serve`: the preview server, a program of its own so that its threads and connections
// never touch the start of the one-page program.
#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli/render_file.h"
#include "tree/names.h"
#include "tree/rules.h"
#include "serve/serve.h"
#include "cli/settings_file.h"
#include "cli/style_options.h"

using namespace tolvu;

namespace {

// Returns 2, so a caller can write `return usageError(...)`. That keeps a wrong command line apart
// from a failure while running, which exits with 1.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tolvu serve: %s\nTry 'tolvu serve --help'.\n", message.c_str());
  return 2;
}

// A decimal number of digits only that fits, or nullopt.
std::optional<std::uintmax_t> wholeNumber(const std::string& raw) {
  std::uintmax_t value = 0;
  const char* end = raw.data() + raw.size();
  // For an unsigned type from_chars takes no sign and skips no spaces, so "-1", "+1" and " 1"
  // fail. It stops at the first character that is no digit: "80x" parses as 80 but leaves `stop`
  // short of `end`, and the next line refuses it. A number too large sets `failure`.
  const auto [stop, failure] = std::from_chars(raw.data(), end, value);
  if (raw.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

// One option a line: its name, its value, what it does and its default.
std::string helpText(const CLI::App& app) {
  std::string text =
      "usage: tolvu serve [DIR|FILE] [OPTIONS]\n"
      "Serves the folder DIR (default: the current folder) at http://ADDR:PORT/: a page for each\n"
      "folder (its listing, its README under it), each Markdown file as its page rendered afresh on\n"
      "every request, with breadcrumbs, the folder's pages, previous and next (--no-nav: not), text\n"
      "files as text, other files as they are. A FILE is served alone, with the files it refers to.\n"
      "A page's query picks its style (?vision=deuteranopia&width=wide&dialect=github), which its\n"
      "links keep; ?raw gives the source.\n"
      "Open pages and indexes reload themselves when their file or folder changes (--no-reload: not).\n"
      "Stops on Ctrl-C or SIGTERM. Defaults for the style options come from the settings file, as for tolvu.\n"
      "\n";
  for (const CLI::Option* option : app.get_options()) {
    // The positional DIR is left out, as the usage line already names it. Every other option needs
    // a long name, because front() below reads the first one.
    if (!option->nonpositional()) continue;
    text += helpLine("--" + option->get_lnames().front(), *option);
  }
  return text;
}

// Settles everything before serve() runs: parse the command line, fill in from the settings file,
// turn the style options into a PreviewStyle, then split a file argument into folder and name.
int serveCommand(int argc, char** argv) {
  ServeSettings settings;
  StyleOptions style;
  CLI::App app("tolvu serve", "tolvu serve");
  // Called without a name, this removes CLI11's own help flag, so that -h is an ordinary flag and
  // its text comes from helpText.
  app.set_help_flag();
  bool help = false;
  const CLI::Option* helpFlag = app.add_flag("-h,--help", help, "show this help");
  // The callback dereferences wholeNumber's result unchecked. It may, because CLI11 runs the
  // validator below first and a refused value never reaches the callback; removing the check would
  // make the dereference undefined.
  app.add_option_function<std::string>(
         "--port", [&settings](const std::string& raw) { settings.port = static_cast<int>(*wholeNumber(raw)); },
         "port to listen on; 0 picks a free one (default: 8808)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            const auto port = wholeNumber(raw);
            return port && *port <= 65535 ? "" : "'" + raw + "' is not a port from 0 to 65535";
          },
          ""));
  app.add_option("--bind", settings.bind, "address to listen on (default: 127.0.0.1, this machine only)")
      ->type_name("ADDR")
      ->check(CLI::Validator([](const std::string& raw) { return raw.empty() ? "needs an address" : ""; }, ""));
  app.add_flag("--open", settings.open, "also open the index in the desktop's browser");
  app.add_option_function<std::string>(
         "--max-size", [&settings](const std::string& raw) { settings.maxSize = *wholeNumber(raw); },
         "refuse files larger than BYTES with 413 (default: 67108864)")
      ->type_name("BYTES")
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            // Only the form is checked here; 0 is accepted.
            return wholeNumber(raw) ? "" : "'" + raw + "' is not a number of bytes";
          },
          ""));
  bool noReload = false, noNav = false, quiet = false, verbose = false;
  app.add_flag("--quiet", quiet, "log only the requests that failed (400 and above)");
  app.add_flag("--verbose", verbose, "log every request, live reload's too");
  app.add_flag("--no-reload", noReload, "pages do not reload themselves when their file changes");
  app.add_flag("--no-nav", noNav,
               "pages without breadcrumbs, folder list, previous and next (with --no-reload: the program's page)");
  addStyleOptions(app, style);
  RenderOptions options;
  addDialectOption(app, options.dialect);
  app.add_flag("--highlight", options.highlight, "colour fenced code whose language is known (needs the plugin)");
  addMathsOption(app, options.maths);
  addDiagramsOption(app, options.diagrams);
  bool noConfig = false;
  app.add_flag("--no-config", noConfig, "ignore the settings file (~/.config/tolvu/config.toml)");
  app.add_option("DIR", settings.folder, "the folder to serve")->type_name("DIR");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help wins over a mistake elsewhere on the line once the flag has been read. The status is 1
    // when the text cannot be written to stdout.
    if (helpFlag->count() > 0) return std::fputs(helpText(app).c_str(), stdout) < 0 || std::fflush(stdout) ? 1 : 0;
    // Looked for before the general message, so that "--port 1 --port 2" is told plainly what is
    // wrong. Flags have a type size of 0 and may be repeated.
    for (const CLI::Option* option : app.get_options())
      if (option->get_type_size() > 0 && option->nonpositional() && option->count() > 1)
        return usageError(option->get_name() + " given more than once");
    if (const auto unknown = unknownOption(app, argc, argv)) return usageError("unknown option " + *unknown);
    std::string message = error.what();
    // The message follows the "tolvu serve: " prefix, hence the small letter. The cast matters:
    // tolower is undefined for a negative char.
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return usageError(message);
  }
  if (helpFlag->count() > 0) return std::fputs(helpText(app).c_str(), stdout) < 0 || std::fflush(stdout) ? 1 : 0;

  std::vector<std::string> given;
  for (const CLI::Option* option : app.get_options())
    if (option->nonpositional() && option->count() > 0) given.push_back(option->get_name());
  // Must come before previewStyle and the copies from `options` below, which would otherwise miss
  // what the file sets. `given` names the options already set on the command line.
  if (const int status = applySettingsFile("tolvu serve", noConfig, given, style, options)) return status;
  auto chosen = previewStyle(style);
  if (const auto* error = std::get_if<ReadError>(&chosen)) {
    std::fputs(readFailure(*error).c_str(), stderr);
    return 1;
  }
  settings.style = std::get<PreviewStyle>(chosen);
  settings.dialect = options.dialect;
  settings.highlight = options.highlight;
  settings.maths = options.maths;
  settings.diagrams = options.diagrams;
  settings.reload = !noReload;
  // A document given: it alone is served, from its folder.
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts as a document. When it fails,
  // the folder stays as given and the server's bind() reports the error.
  if (::stat(settings.folder.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Keeps the path as typed, for messages, before `folder` is cut down.
    settings.shown = settings.folder;
    const auto slash = settings.folder.rfind('/');
    settings.onlyFile = slash == std::string::npos ? settings.folder : settings.folder.substr(slash + 1);
    // "docs/a.md" gives "docs" and "a.md"; "a.md" gives "."; "/a.md" gives "/", where the plain
    // substr would be empty. onlyFile is taken first because this line overwrites the path it
    // comes from.
    settings.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : settings.folder.substr(0, slash);
    if (settings.onlyFile.empty() || isHiddenName(settings.onlyFile) || !isMarkdownName(settings.onlyFile))
      return usageError(quotedName(settings.shown) + " is not a Markdown file: give a folder or a .md file");
  }
  settings.nav = !noNav;
  if (quiet && verbose) return usageError("--quiet and --verbose cannot both be given");
  // With neither flag, live reload's requests are left out unless they fail with a 5xx status.
  settings.requestLog = quiet     ? ServeSettings::RequestLog::failures
                        : verbose ? ServeSettings::RequestLog::every
                                  : ServeSettings::RequestLog::requests;
  // Blocks until the server stops, and gives 1 when it cannot listen.
  return serve(settings);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return serveCommand(argc, argv);
  } catch (const std::exception& error) {  // out of memory or threads: a failure, not a crash
    std::fprintf(stderr, "tolvu: %s\n", error.what());
    return 1;
  }
}
