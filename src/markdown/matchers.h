#pragma once
// The inline patterns, each defined once beside the scanner that finds its matches. A scanner finds
// exactly the matches of its pattern on the pattern service (same starts, same extents, same group
// ranges) in time linear in the text; the renderer runs the scanners, and the tests and the
// matchers fuzz target hold each one to its pattern.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/regex.h"

namespace tolvu {

namespace MarkdownRenderer {

// One match: the range of the whole match (group 0) and of each capture group, over the scanned
// text; a group that took no part has location -1.
struct InlineMatch {
  static constexpr std::size_t kMaxGroups = 4;
  std::array<text::Range, kMaxGroups> groups{};
  std::u16string_view group(std::u16string_view text, std::size_t g) const {
    const text::Range r = groups[g];
    return r.location < 0 ? std::u16string_view() : text.substr(static_cast<std::size_t>(r.location),
                                                               static_cast<std::size_t>(r.length));
  }
  std::size_t start() const { return static_cast<std::size_t>(groups[0].location); }
  std::size_t end() const { return static_cast<std::size_t>(groups[0].end()); }
};

// Where a scanner puts its matches: each is handed on as soon as it is found, so a pass can write
// its replacement at once and a line with many matches never needs a list of them all. It refers
// to its callable, which must outlive it.
class MatchSink {
 public:
  template <class Receive>
  explicit MatchSink(const Receive& receive)
      : receiver_(&receive), call_([](const void* r, const InlineMatch& m) { (*static_cast<const Receive*>(r))(m); }) {}
  void push_back(const InlineMatch& match) const { call_(receiver_, match); }

 private:
  const void* receiver_;
  void (*call_)(const void*, const InlineMatch&);
};

// Hands every match in `text` to `matches`, left to right without overlap.
using Scanner = void (*)(std::u16string_view text, MatchSink matches);

struct InlinePattern {
  std::u16string_view pattern;  // in the syntax of the pattern service, which stays the reference
  std::size_t groups;           // capture groups
  Scanner scan;
};

// The patterns of the inline passes, in the order the passes run.
extern const InlinePattern kCodeSpan;
extern const InlinePattern kBackslashEscape;
extern const InlinePattern kDisplayMath;
extern const InlinePattern kInlineMath;
extern const InlinePattern kAutolink;
extern const InlinePattern kImage;
extern const InlinePattern kLink;
extern const InlinePattern kBareAddress;
extern const InlinePattern kStrong;
extern const InlinePattern kEmphasisAsterisk;
extern const InlinePattern kEmphasisUnderscore;
extern const InlinePattern kStrikethrough;
extern const InlinePattern kPlaceholder;

// Every inline pattern, for the tests that compare each scanner with the pattern service.
std::span<const InlinePattern* const> inlinePatterns();
// The scanner's matches in the pattern service's form.
std::vector<text::Match> scannedMatches(const InlinePattern& pattern, std::u16string_view text);

}  // namespace MarkdownRenderer

}  // namespace tolvu
