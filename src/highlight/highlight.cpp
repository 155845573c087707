#include "highlight/highlight.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "highlight/plugin_interface.h"
#include "platform/platform.h"
#include "text/html.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tolvu {

namespace highlight {

// Every colour reaches 4.5:1 against the code background of its scheme (#f4f4f6 light and print,
// #2a2a2d dark); the tests hold them to it.
const std::array<TokenClass, 15> kTokenClasses{{
    {"keyword", "#9d2c8f", "#e48ce0"},
    {"type", "#0b6e8a", "#5fcde3"},
    {"function", "#2a5bb5", "#86b4ff"},
    {"variable", "#8a4b08", "#e6b56c"},
    {"builtin", "#6a3fc0", "#c3a6ff"},
    {"operator", "#5a5a64", "#c0c0c8"},
    {"preprocessor", "#a13d14", "#ff9e6b"},
    {"attribute", "#7a5a00", "#e3c46a"},
    {"string", "#1f7227", "#8fd694"},
    {"escape", "#0b7065", "#5fd6c6"},
    {"number", "#a94f00", "#ffb366"},
    {"constant", "#b01e5a", "#ff8fb8"},
    {"comment", "#666670", "#a3a3ab"},
    {"alert", "#b3261e", "#ff7b72"},
    {"error", "#c0201c", "#ff6b6b"},
}};
static_assert(kTokenClasses.size() == TOLVU_TOKEN_KINDS);

namespace {

// A block larger than this, or with a longer line, stays plain: the engine's rules are regular
// expressions run line by line, and only bounded work per line keeps every page close to linear.
constexpr std::size_t kMaxCodeUnits = std::size_t{1} << 20;
constexpr std::size_t kMaxLineUnits = std::size_t{1} << 14;
constexpr char kPluginName[] = "tolvu-highlight.so";

std::string makeStylesheet() {
  const auto properties = [](bool dark) {
    std::string out = ":root {";
    for (const TokenClass& each : kTokenClasses)
      out.append(" --hl-").append(each.name).append(": ").append(dark ? each.dark : each.light).append(";");
    return out + " }";
  };
  std::string out = "\n\n/* Highlighted code: classes, coloured per scheme */\n";
  out += properties(false) + "\n@media (prefers-color-scheme: dark) {\n  " + properties(true) + "\n}\n";
  out += "@media print {\n  " + properties(false) + "\n}\n";
  for (const TokenClass& each : kTokenClasses)
    out.append(".hl-").append(each.name).append(" { color: var(--hl-").append(each.name).append("); }\n");
  out += ".hl-comment { font-style: italic; }\n.hl-alert { font-weight: 650; }\n";
  out += ".hl-error { text-decoration: underline wavy; }";
  return out;
}

// The folder of the file that holds this code: the shared library, or the program it is linked
// into.
std::string ownFolder() {
  char resolved[PATH_MAX];
  std::string path;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) != 0 && info.dli_fname && info.dli_fname[0] &&
      ::realpath(info.dli_fname, resolved))
    path = resolved;
  // The program itself may be named only by what it was started as; the system knows its file.
  if (path.empty()) path = platform::executablePath();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A file that only its owner (root or this user) can change, in a folder that only such an owner
// can change: code anyone else could write or replace is never loaded.
bool isTrusted(const std::string& path) {
  const auto ownedSafely = [](const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  struct stat file {
  }, folder{};
  const std::string parent = path.substr(0, path.rfind('/'));
  return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && ownedSafely(file) &&
         ::stat(parent.empty() ? "/" : parent.c_str(), &folder) == 0 && ownedSafely(folder);
}

struct Plugin {
  tolvu_highlight_function function = nullptr;
  std::string error;
};

std::atomic<bool> needed{false};

// The plugin beside this code (a build tree), in the tolvu folder beside it (a library in the
// library folder), under the installation's plugin folder seen from the program's folder, and in the
// plugin folder this build installs to. Never from the working folder or a search path.
Plugin load() {
  Plugin plugin;
  // A program without a dynamic loader cannot load a library that needs the C++ runtime and Qt.
  if (!platform::hasDynamicLoader()) {
    plugin.error = "this program is linked statically and cannot load it";
    return plugin;
  }
  const std::string folder = ownFolder();
  std::vector<std::string> candidates;
  if (!folder.empty()) {
    candidates.push_back(folder + "/" + std::string(kPluginName));
    candidates.push_back(folder + "/tolvu/" + std::string(kPluginName));
    candidates.push_back(folder + "/" TOLVU_BIN_TO_PLUGIN_DIR "/" + std::string(kPluginName));
  }
  candidates.push_back(TOLVU_PLUGIN_DIR "/" + std::string(kPluginName));
  for (const std::string& candidate : candidates) {
    // Links are followed first, so that the file checked, and its folder, are the ones loaded.
    char resolved[PATH_MAX];
    if (!::realpath(candidate.c_str(), resolved)) continue;
    const std::string path = resolved;
    if (!isTrusted(path)) {
      plugin.error = path + " is writable by others, so it is not loaded";
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      plugin.error = ::dlerror();
      continue;
    }
    // Once loaded, the plugin stays for the life of the process: Qt cannot be unloaded safely.
    if (auto* found = reinterpret_cast<tolvu_highlight_function>(::dlsym(handle, TOLVU_HIGHLIGHT_SYMBOL))) {
      plugin.function = found;
      plugin.error.clear();
      return plugin;
    }
    plugin.error = path + " has no " TOLVU_HIGHLIGHT_SYMBOL;
  }
  if (plugin.error.empty())
    plugin.error = std::string(kPluginName) + " is not installed (looked in " TOLVU_PLUGIN_DIR ")";
  return plugin;
}

const Plugin& plugin() {
  needed.store(true);
  static const Plugin loaded = load();
  return loaded;
}

bool hasLongLine(std::u16string_view code) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = code.find(u'\n', start);
    const std::size_t end = feed == std::u16string_view::npos ? code.size() : feed;
    if (end - start > kMaxLineUnits) return true;
    if (feed == std::u16string_view::npos) return false;
    start = feed + 1;
  }
}

struct Writer {
  std::u16string& out;
  std::u16string_view code;
  std::size_t done = 0;  // units of the code written so far
};

// Writes the plain text before a run, then the run in its span. A run that overlaps what is
// written, or lies outside the code, is a plugin's fault: it is left plain.
void writeRun(std::size_t offset, std::size_t length, int kind, void* context) {
  auto& writer = *static_cast<Writer*>(context);
  if (kind < 0 || kind >= TOLVU_TOKEN_KINDS || length == 0 || offset < writer.done || offset > writer.code.size() ||
      length > writer.code.size() - offset)
    return;
  text::appendEscaped(writer.out, writer.code.substr(writer.done, offset - writer.done));
  writer.out += u"<span class=\"hl-";
  for (const char* c = kTokenClasses[static_cast<std::size_t>(kind)].name; *c; ++c)
    writer.out += static_cast<char16_t>(*c);
  writer.out += u"\">";
  text::appendEscaped(writer.out, writer.code.substr(offset, length));
  writer.out += u"</span>";
  writer.done = offset + length;
}

}  // namespace

std::string_view stylesheet() {
  static const std::string text = makeStylesheet();
  return text;
}

namespace {

// The word ends at white space, or where attributes ("{.line-numbers}") or options (",ignore") begin.
template <typename Char>
std::basic_string_view<Char> firstWord(std::basic_string_view<Char> info) {
  const auto ends = [](Char c) { return c == ' ' || c == '\t' || c == '{' || c == ','; };
  std::size_t start = 0;
  while (start < info.size() && (info[start] == ' ' || info[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < info.size() && !ends(info[end])) ++end;
  return info.substr(start, end - start);
}

}  // namespace

std::u16string_view languageWord(std::u16string_view info) { return firstWord(text::trim(info)); }
std::string_view languageWord(std::string_view info) { return firstWord(info); }

std::optional<std::u16string> codeHtml(std::u16string_view language, std::u16string_view code) {
  if (language.empty() || code.size() > kMaxCodeUnits || hasLongLine(code)) return std::nullopt;
  const Plugin& loaded = plugin();
  if (!loaded.function) return std::nullopt;
  std::u16string out;
  out.reserve(code.size() * 2);
  Writer writer{out, code};
  if (!loaded.function(language.data(), language.size(), code.data(), code.size(), writeRun, &writer))
    return std::nullopt;
  text::appendEscaped(out, code.substr(writer.done));
  return out;
}

std::optional<std::string> codeHtml(std::string_view language, std::string_view code) {
  const auto html = codeHtml(text::decodeUtf8(language), text::decodeUtf8(code));
  if (!html) return std::nullopt;
  return text::toUtf8(*html);
}

std::optional<std::string> unavailable() {
  if (!needed.load()) return std::nullopt;
  const Plugin& loaded = plugin();
  if (loaded.function) return std::nullopt;
  return loaded.error;
}

}  // namespace highlight

}  // namespace tolvu
