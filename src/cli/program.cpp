/*
 * Turns a command line into one page, a folder of pages or a site, and its result into an exit
 * status. The arguments come from a cheap reader of simple lines or, when that declines, from the
 * CLI11 parser; both fill the same struct and record the options given, so that the settings file
 * can then supply defaults for the rest. With the arguments complete, a folder among the inputs
 * leads to the site code, and anything else to a single render or a batch. Usage checks come
 * before the style is read, and the style is read before pages are written.
 */
#include "cli/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli11.h"
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "tree/beneath.h"
#include "tree/names.h"
#include "cli/output.h"
#include "cli/render_file.h"
#include "cli/settings_file.h"
#include "site/site.h"
#include "cli/style_options.h"
#include "highlight/highlight.h"

namespace tolvu {

namespace {

// Also the status by which a SiteRefusal marks itself as a usage error, so runSite depends on this
// value as well as the shell does.
constexpr int kUsageError = 2;

// Returns the status as well as printing, so a caller can write `return usageError(...)`. The
// whole message is escaped here, which covers file names and arguments quoted in it.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tolvu: %s\nTry 'tolvu --help'.\n", escapedText(message).c_str());
  return kUsageError;
}

// Help and version go to standard output; a full disk or a closed output is a failure.
int printOut(const std::string& text) {
  // An empty path selects standard output. Text is buffered, so a write may fail only when
  // commit() flushes it; its result, not that of write(), decides the status.
  OutputFile out("");
  out.write(text);
  if (out.commit()) return 0;
  std::fprintf(stderr, "tolvu: cannot write standard output: %s\n", std::strerror(out.error()));
  return 1;
}

// One option a line, starting with its name, then its value, what it does and its default.
std::string helpText(const CLI::App& app) {
  // The option lines are generated from the parser's own options, so an option added in
  // parseArguments appears here without further work. The text around them is fixed and has to be
  // kept in step by hand.
  std::string text =
      "usage: tolvu [OPTIONS] FILE...\n"
      "Renders each Markdown FILE (- for standard input) to one self-contained HTML page: to standard\n"
      "output, or with -o to a file. Several FILEs, or -o naming a folder, give FOLDER/NAME.html each.\n"
      "A folder among the FILEs makes a static site: tolvu -o SITE DIR mirrors DIR's Markdown as pages\n"
      "with an index.html per folder, copies the files they refer to and links the pages to each other.\n"
      "\n";
  for (const CLI::Option* option : app.get_options()) {
    // FILE is positional and already described by the usage text.
    if (!option->nonpositional()) continue;
    std::string names;
    // CLI11 keeps names without their dashes, short and long apart. For "h" and "help" the first
    // loop makes "-h" and the second appends ", --help".
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
    text += helpLine(names, *option);
  }
  text += "  --                      end of options: every later argument is a FILE\n";
  text += "\ntolvu serve [DIR] previews a folder in the browser: see tolvu serve --help.\n";
  text +=
      "Defaults for the options come from $XDG_CONFIG_HOME/tolvu/config.toml (else\n"
      "~/.config/tolvu/config.toml), with the same keys: dialect, font, size, width, css, vision, highlight, outline, "
      "maths, diagrams.\n";
  return text;
}

// A number of bytes as --max-size takes it: digits only, and no more than fit.
std::optional<std::uintmax_t> byteCount(std::string_view text) {
  std::uintmax_t value = 0;
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text: "12k" yields 12 but stops at the k, so it is refused. A
  // sign or a leading space fails at once, since from_chars accepts neither for an unsigned type,
  // and a number too large for the type sets `failure`.
  if (text.empty() || failure != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether `path` names an existing folder (links followed).
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A usage error when a page would be written over one of its inputs, or two pages to one name.
std::optional<std::string> clobbering(const ProgramArguments& arguments, const std::vector<std::string>& outputs) {
  // Inputs are compared by device and inode rather than by spelling, so "a.md", "./a.md" and a
  // link to it all count as the same file.
  std::vector<std::pair<FileId, std::string>> inputs;
  for (const std::string& file : arguments.files) {
    // Standard input counts when it is redirected from a regular file: `tolvu - -o a.md < a.md` is
    // refused. A pipe or a terminal has no identity here and is skipped.
    const auto id = file == "-" ? regularFileId(STDIN_FILENO) : fileId(file);
    if (id) inputs.emplace_back(*id, file == "-" ? "standard input" : quotedName(file));
  }
  // The style sheet is an input too, and may itself come from standard input.
  if (arguments.style.cssPath == "-") {
    if (const auto id = regularFileId(STDIN_FILENO)) inputs.emplace_back(*id, "standard input");
  } else if (!arguments.style.cssPath.empty()) {
    if (const auto id = fileId(arguments.style.cssPath)) inputs.emplace_back(*id, quotedName(arguments.style.cssPath));
  }
  for (const std::string& output : outputs) {
    const auto id = fileId(output);
    // An output that does not exist yet cannot be one of the inputs.
    if (!id) continue;
    for (const auto& [input, name] : inputs)
      if (*id == input) return "will not write " + quotedName(output) + " over its input " + name;
  }
  // Maps each output path to the index of the file that first claimed it. With several outputs,
  // outputs[i] belongs to files[i], so the two indexes name both files in the message. This also
  // keeps the promise of distinct page names that BatchJob makes to runBatch, whose threads would
  // otherwise write the same path.
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto [at, fresh] = seen.emplace(outputs[i], i);
    if (!fresh)
      return quotedName(arguments.files[at->second]) + " and " + quotedName(arguments.files[i]) +
             " would both be written to " + quotedName(outputs[i]);
  }
  return std::nullopt;
}

// "--body given more than once" when an option, a flag too, is on the line twice.
std::optional<std::string> givenTwice(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options())
    if (option->nonpositional() && option->count() > 1) return option->get_name() + " given more than once";
  return std::nullopt;
}

// A highlighter that some code needed and that could not be loaded is named once, after every
// page: the pages are written all the same, with their code plain.
void reportHighlighter(const ProgramArguments& arguments) {
  if (!arguments.options.highlight) return;  // a plain run never reaches the highlighter's code
  if (const auto reason = highlight::unavailable())
    std::fprintf(stderr, "tolvu: cannot highlight code: %s; it is shown without colours\n", reason->c_str());
}

// A folder among the FILEs: the site of its tree (and of the other FILEs) in the folder -o names.
int runSite(const ProgramArguments& arguments, bool toStandardOutput) {
  // This also covers a missing -o, so `arguments.output` may be dereferenced from here on.
  if (toStandardOutput)
    return usageError(
        "a folder of FILEs needs -o SITE, the folder its pages go to; to preview it in the browser, "
        "use tolvu serve DIR");
  if (std::find(arguments.files.begin(), arguments.files.end(), "-") != arguments.files.end())
    return usageError("standard input (-) cannot be part of a site");
  struct stat info {};
  // A path that does not exist passes; only something present that is not a folder is refused.
  if (::stat(arguments.output->c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    return usageError("-o " + quotedName(*arguments.output) + " is not a folder, and a site needs one");
  auto style = previewStyle(arguments.style);
  if (auto* error = std::get_if<ReadError>(&style)) {
    std::fputs(readFailure(*error).c_str(), stderr);
    return 1;
  }
  // The values are matched by position, so a change in the order of SiteJob's members must be
  // repeated here. A style sheet read from standard input has no path to pass on, hence the empty
  // string for "-".
  const SiteJob job{arguments.files,
                    *arguments.output,
                    arguments.options,
                    arguments.body,
                    std::get<PreviewStyle>(style),
                    arguments.maxSize.value_or(kDefaultMaxFileSize),
                    arguments.style.cssPath == "-" ? std::string() : arguments.style.cssPath,
                    std::nullopt,
                    !arguments.noNav,
                    arguments.strict};
  // Planning and writing are separate steps: a refusal ends the run before writeSite is called.
  auto plan = planSite(job);
  if (const auto* refusal = std::get_if<SiteRefusal>(&plan)) {
    // A refusal with status 2 gets the "Try 'tolvu --help'" hint; any other status is printed
    // plainly and returned as it is.
    if (refusal->status == kUsageError) return usageError(refusal->message);
    std::fprintf(stderr, "tolvu: %s\n", refusal->message.c_str());
    return refusal->status;
  }
  const int status = writeSite(job, std::get<SitePlan>(plan));
  reportHighlighter(arguments);
  return status;
}

}  // namespace

// Options write straight into `arguments` through references and callbacks while CLI11 parses, so
// its fields hold final values only after parse() has returned. Whatever ends the run here, help
// and version included, has already printed its text and yields an int.
std::variant<ProgramArguments, int> parseArguments(int argc, const char* const* argv) {
  setUpStandardStreams();
  ProgramArguments arguments;
  CLI::App app("tolvu", "tolvu");
  // Without arguments this removes CLI11's built-in help flag, so that -h and --help can be an
  // ordinary flag whose count is examined below.
  app.set_help_flag();
  bool help = false, version = false;
  const CLI::Option* helpFlag = app.add_flag("-h,--help", help, "show this help");
  const CLI::Option* versionFlag = app.add_flag("--version", version, "show the version");
  app.add_flag("--body", arguments.body, "write only the body HTML, without the page around it");
  app.add_flag("--source-map", arguments.options.sourceMap,
               "mark the HTML with the source lines and text it came from");
  app.add_flag("--line-numbers", arguments.options.lineNumbers, "mark every top-level block with its line number");
  addDialectOption(app, arguments.options.dialect);
  addDiagramsOption(app, arguments.options.diagrams);
  app.add_flag("--highlight", arguments.options.highlight,
               "colour fenced code whose language is known (needs the tolvu-highlight plugin)");
  // Two callbacks set one value with a third state: with neither flag given, the outline keeps its
  // default and the settings file may still decide. Giving both is a parse error through
  // excludes().
  CLI::Option* outline = app.add_flag_callback(
      "--outline", [&arguments] { arguments.options.outline = Outline::on; },
      "give the page an outline of its headings (default: GitHub-dialect pages with three or more)");
  app.add_flag_callback(
         "--no-outline", [&arguments] { arguments.options.outline = Outline::off; }, "give the page no outline")
      ->excludes(outline);
  addMathsOption(app, arguments.options.maths);
  app.add_option("-o", arguments.output,
                 "write to PATH (- for standard output); a folder (or PATH/) gets PATH/NAME.html for each FILE")
      ->type_name("PATH")
      ->check(
          CLI::Validator([](const std::string& raw) -> std::string { return raw.empty() ? "needs a PATH" : ""; }, ""));
  addStyleOptions(app, arguments.style);
  // The dereference relies on the check below: CLI11 runs validators before the callback, so
  // byteCount has already accepted the same text.
  app.add_option_function<std::string>(
         "--max-size", [&arguments](const std::string& raw) { arguments.maxSize = *byteCount(raw); },
         "a site reads no page or file larger than BYTES (default: " + std::to_string(kDefaultMaxFileSize) + ")")
      ->type_name("BYTES")
      ->check(CLI::Validator(
          [](const std::string& raw) -> std::string {
            return byteCount(raw) ? "" : "'" + raw + "' is not a number of bytes";
          },
          ""));
  app.add_flag("--no-nav", arguments.noNav, "a site's pages without breadcrumbs, folder list, previous and next");
  app.add_flag("--strict", arguments.strict, "a site's links to missing pages or files make it fail (status 1)");
  app.add_flag("--no-config", arguments.noConfig, "ignore the settings file (~/.config/tolvu/config.toml)");
  app.add_option("FILE", arguments.files, "Markdown files")->type_name("FILE");

  // --help and --version win over everything else on the line, in any order, as long as it parses.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Counts recorded before the error are still readable, so help and version are tried first
    // here too. The order after that goes from the most specific message to the most general: a
    // repeated option, an unknown one, then CLI11's own words.
    if (helpFlag->count() > 0) return printOut(helpText(app));
    if (versionFlag->count() > 0) return printOut(std::string("tolvu ") + TOLVU_VERSION + "\n");
    if (const auto twice = givenTwice(app)) return usageError(*twice);
    if (const auto unknown = unknownOption(app, argc, argv)) return usageError("unknown option " + *unknown);
    std::string message = error.what();
    // The message follows "tolvu: ", so it starts in lower case. The cast to unsigned char matters
    // because tolower is undefined for negative values other than EOF.
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return usageError(message);
  }
  if (helpFlag->count() > 0) return printOut(helpText(app));
  if (versionFlag->count() > 0) return printOut(std::string("tolvu ") + TOLVU_VERSION + "\n");
  // A repeated flag such as `--body --body` need not be a parse error, so the check is made again
  // after a successful parse.
  if (const auto twice = givenTwice(app)) return usageError(*twice);
  // get_name() prefers the long name, and gives "-o" for an option that has only a short one.
  // plainArguments must record the same spellings, as applySettingsFile receives either list.
  for (const CLI::Option* option : app.get_options())
    if (option->nonpositional() && option->count() > 0) arguments.given.push_back(option->get_name());
  return arguments;
}

// Makes one pass and gives up at the first thing it does not know. It prints nothing and changes
// nothing outside itself, so the full parser can start afresh on the same line and word the error.
std::optional<ProgramArguments> plainArguments(int argc, const char* const* argv) {
  ProgramArguments arguments;
  bool body = false, sourceMap = false, lineNumbers = false, noConfig = false, dialect = false;
  // An operand the full parser reads as a value or a FILE, never as an option.
  const auto operand = [](std::string_view value) { return value == "-" || !(value.empty() || value[0] == '-'); };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    bool* flag = argument == "--body"           ? &body
                 : argument == "--source-map"   ? &sourceMap
                 : argument == "--line-numbers" ? &lineNumbers
                 : argument == "--no-config"    ? &noConfig
                                                : nullptr;
    if (flag) {
      // A second use is left to the full parser, which reports it as given more than once.
      if (*flag) return std::nullopt;
      *flag = true;
      arguments.given.emplace_back(argument);
    } else if (argument == "-o") {
      // `-o` as the last argument, or followed by something like "-x" or an empty string, is not
      // settled here; "-" is accepted as standard output.
      if (arguments.output || i + 1 == argc || !operand(argv[i + 1])) return std::nullopt;
      arguments.output = argv[++i];
      arguments.given.emplace_back(argument);
    } else if (argument == "--dialect") {
      // No operand test is needed: the value has to equal a dialect's name, or the line is
      // declined.
      if (dialect || i + 1 == argc) return std::nullopt;
      const std::string_view value = argv[++i];
      const auto* named = std::find_if(allDialects.begin(), allDialects.end(),
                                       [value](Dialect each) { return rawValue(each) == value; });
      if (named == allDialects.end()) return std::nullopt;
      arguments.options.dialect = *named;
      dialect = true;
      arguments.given.emplace_back(argument);
    } else if (operand(argument) && arguments.files.empty()) {
      // Only the first FILE is taken; in `a.md b.md` the second falls through to the branch below
      // and the full parser reads the line.
      arguments.files.emplace_back(argument);
    } else {
      return std::nullopt;
    }
  }
  if (arguments.files.empty()) return std::nullopt;
  arguments.body = body;
  arguments.options.sourceMap = sourceMap;
  arguments.options.lineNumbers = lineNumbers;
  arguments.noConfig = noConfig;
  return arguments;
}

// Returns the exit status: 0 for success, 1 for a failure while reading or writing, 2 for a usage
// error found here. Exceptions are left to the caller.
int runProgram(int argc, char** argv) {
  auto plain = plainArguments(argc, argv);
  auto parsed = plain ? std::variant<ProgramArguments, int>(std::move(*plain)) : parseArguments(argc, argv);
  // An int means that the run is over, with 0 after help as well as 2 after a usage error.
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  ProgramArguments& arguments = std::get<ProgramArguments>(parsed);
  // This has to follow parsing, which fills `given`, and to precede the checks and previewStyle
  // below, because css is among the keys the settings may supply.
  if (const int status =
          applySettingsFile("tolvu", arguments.noConfig, arguments.given, arguments.style, arguments.options))
    return status;

  if (arguments.files.empty()) return usageError("no FILE given");
  const bool fromStandardInput =
      std::find(arguments.files.begin(), arguments.files.end(), "-") != arguments.files.end();
  // The stream can be read to its end only once, so one of the two would come out empty.
  if (arguments.style.cssPath == "-" && fromStandardInput)
    return usageError("--css - and the FILE - cannot both read standard input");
  const bool toStandardOutput = !arguments.output || *arguments.output == "-";
  // One folder is enough to make the whole run a site, with the other FILEs as part of it. "-" is
  // never looked up as a folder.
  if (std::any_of(arguments.files.begin(), arguments.files.end(),
                  [](const std::string& file) { return file != "-" && isFolder(file); }))
    return runSite(arguments, toStandardOutput);
  // Sites have returned by now, so these three options have nothing left to act on and are refused
  // rather than ignored.
  if (arguments.maxSize) return usageError("--max-size is for a site: give a folder among the FILEs");
  if (arguments.noNav) return usageError("--no-nav is for a site: give a folder among the FILEs");
  if (arguments.strict) return usageError("--strict is for a site: give a folder among the FILEs");
  // A folder named with a trailing slash is a folder, made if missing, even for one FILE.
  const bool many = arguments.files.size() > 1 ||
                    (!toStandardOutput && (isFolder(*arguments.output) || arguments.output->ends_with('/')));
  // Holds one path per FILE for a folder, one path for a single -o file, and none for standard
  // output.
  std::vector<std::string> outputs;
  if (many) {
    // Without -o, `many` can only come from several FILEs, so the message fits, and the output may
    // be dereferenced after these two lines.
    if (!arguments.output) return usageError("several FILEs need -o FOLDER");
    if (toStandardOutput) return usageError("several FILEs cannot all go to standard output");
    for (const std::string& file : arguments.files) {
      // A single "-" gets here when -o names a folder, as in `tolvu - -o out/`, and there is no
      // file name to derive a page name from.
      if (file == "-")
        return usageError(arguments.files.size() == 1
                              ? "standard input (-) has no name to give its page in a folder: give -o FILE"
                              : "standard input (-) can only be the one FILE");
      outputs.push_back(batchOutputPath(*arguments.output, file));
    }
    struct stat info {};
    if (::stat(arguments.output->c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      return usageError("-o " + quotedName(*arguments.output) + " is not a folder, and several FILEs need one");
  } else if (!toStandardOutput) {
    outputs.push_back(*arguments.output);
  }
  // Checked while nothing has been written or created, so a refused run leaves the disk as it was.
  if (const auto clash = clobbering(arguments, outputs)) return usageError(*clash);

  auto style = previewStyle(arguments.style);
  if (auto* error = std::get_if<ReadError>(&style)) {
    std::fputs(readFailure(*error).c_str(), stderr);
    return 1;
  }
  // renderFile returns its message, empty on success, so printing it unconditionally adds nothing
  // to a good run.
  if (!many) {
    const RenderJob job{arguments.options, arguments.body, std::get<PreviewStyle>(style), true};
    const std::string failure = renderFile(arguments.files[0], toStandardOutput ? "" : *arguments.output, job);
    std::fputs(failure.c_str(), stderr);
    reportHighlighter(arguments);
    return failure.empty() ? 0 : 1;
  }
  // Only the last part of the path is created: for `-o a/b/` the folder a must exist. The mode is
  // narrowed by the umask.
  if (!isFolder(*arguments.output) && ::mkdir(arguments.output->c_str(), 0777) != 0) {
    std::fprintf(stderr, "tolvu: cannot make the folder %s: %s\n", quotedName(*arguments.output).c_str(),
                 std::strerror(errno));
    return 1;
  }
  // The folder exists by now, as BatchJob requires. One failed file does not stop the others, but
  // makes the status 1.
  const int status = runBatch(
      BatchJob{arguments.files, *arguments.output, arguments.options, arguments.body, std::get<PreviewStyle>(style)});
  reportHighlighter(arguments);
  return status;
}

}  // namespace tolvu
