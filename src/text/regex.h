#pragma once
// Regular expressions in ICU syntax over UTF-16 text, with UTF-16 ranges. A Regex is compiled once
// and then only read, so one object serves every thread; each thread matches with its own matcher.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvu {

namespace text {

// Location and length in UTF-16 code units.
struct Range {
  std::int32_t location = 0;
  std::int32_t length = 0;
  std::int32_t end() const { return location + length; }
  bool operator==(const Range&) const = default;
};

// One match: ranges of the whole match (group 0) and of each group, over the searched text.
class Match {
 public:
  Match(std::u16string_view text, std::vector<Range> groups) : text_(text), groups_(std::move(groups)) {}
  std::size_t groupCount() const { return groups_.size() - 1; }  // capture groups of the pattern
  // The group's range; nullopt when the group took no part in the match.
  std::optional<Range> range(std::size_t group = 0) const;
  // The group's text; empty when the group took no part.
  std::u16string_view group(std::size_t group = 0) const;

 private:
  std::u16string_view text_;
  std::vector<Range> groups_;  // location -1: no part in the match
};

class Regex {
 public:
  // A pattern that does not compile is a programming error: the process stops, naming it.
  explicit Regex(std::u16string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const std::u16string& pattern() const { return pattern_; }

  // Calls `onMatch` for every match in `range` (the whole text when absent), left to right,
  // without overlap; `onMatch` returns false to stop the search.
  void forEachMatch(std::u16string_view text, const std::function<bool(const Match&)>& onMatch,
                    std::optional<Range> range = std::nullopt) const;
  std::vector<Match> allMatches(std::u16string_view text, std::optional<Range> range = std::nullopt) const;
  std::optional<Match> firstMatch(std::u16string_view text) const;
  // True when the pattern matches the whole text.
  bool matchesWhole(std::u16string_view text) const;
  // Every match replaced by what `transform` makes of it; text between matches is kept.
  std::u16string replaceAll(std::u16string_view text,
                            const std::function<std::u16string(const Match&)>& transform) const;
  // Every match removed (a replace-all with the empty replacement).
  std::u16string removeAll(std::u16string_view text) const;

 private:
  struct Compiled;
  std::u16string pattern_;
  std::unique_ptr<Compiled> compiled_;
  std::size_t id_;  // index of this pattern's matcher in each thread's matcher table
};

// Every fixed pattern of the program is held by one of these, as a constant beside the code that
// uses it. It is compiled on first use, so a run pays only for the patterns it needs; once, however
// many threads ask at the same time; and never freed, because the matchers that threads keep for
// it may run until each thread ends, after static objects have begun to be destroyed.
class FixedPattern {
 public:
  constexpr explicit FixedPattern(std::u16string_view pattern, bool caseInsensitive = false)
      : pattern_(pattern), caseInsensitive_(caseInsensitive) {}
  FixedPattern(const FixedPattern&) = delete;
  FixedPattern& operator=(const FixedPattern&) = delete;

  std::u16string_view pattern() const { return pattern_; }
  const Regex& operator*() const {
    const Regex* compiled = compiled_.load(std::memory_order_acquire);
    return compiled ? *compiled : compile();
  }
  const Regex* operator->() const { return &**this; }

 private:
  const Regex& compile() const;

  std::u16string_view pattern_;
  bool caseInsensitive_;
  mutable std::atomic<const Regex*> compiled_{nullptr};
};

}  // namespace text

}  // namespace tolvu
