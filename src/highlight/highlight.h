#pragma once
// Syntax highlighting of fenced code, for every dialect: the language word and the code in, the
// code's HTML with its tokens in classed spans out. The engine is a plugin, loaded on first use.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace highlight {

// The token classes, in the order of the plugin's kinds, and their colours on the code
// background in the light scheme (also print) and the dark one.
// Arrays, not pointers: a table of pointers would be relocated at every start of the static
// program, highlighting or not.
struct TokenClass {
  char name[13];  // the span's class is "hl-" + name
  char light[8];  // "#rrggbb"
  char dark[8];
};
extern const std::array<TokenClass, 15> kTokenClasses;

// The rules that colour the token classes in the light, dark and print schemes; the page carries
// them only when its code is highlighted.
std::string_view stylesheet();

// While one is alive on a thread with `on`, the Tolvu dialect's fenced code there is highlighted.
// Inline, so that a run without highlighting never reaches this library's code.
class Scope {
 public:
  explicit Scope(bool on) : previous_(active_) { active_ = on; }
  ~Scope() { active_ = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  static bool active() { return active_; }

 private:
  static inline thread_local bool active_ = false;
  bool previous_;
};

// The first word of a fence's info text, the language the code is in ("js" of "js title=x").
std::u16string_view languageWord(std::u16string_view info);
std::string_view languageWord(std::string_view info);
// The HTML of `code` (lines joined by LF) in `language`: the code escaped as every page escapes
// text, its tokens wrapped in <span class="hl-KIND">, so the text is unchanged. nullopt when the
// language is unknown or empty, the code too large to colour in time, or the plugin cannot be
// loaded; then the caller writes the code plain.
std::optional<std::u16string> codeHtml(std::u16string_view language, std::u16string_view code);
// The same for UTF-8 text.
std::optional<std::string> codeHtml(std::string_view language, std::string_view code);
// Why the plugin could not be loaded, once a call needed it; nullopt while it loaded or was never
// needed.
std::optional<std::string> unavailable();

}  // namespace highlight

}  // namespace tolvu
