#include "text/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "text/utf.h"

namespace tolvu {

namespace text {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

std::atomic<std::size_t> nextId{0};

// One matcher per pattern per thread, created on the thread's first use of the pattern: a matcher
// is not thread-safe, and creating one per call would cost more than most searches.
thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> threadMatchers;

[[noreturn]] void die(const std::u16string& pattern, UErrorCode status) {
  std::fprintf(stderr, "tolvu: pattern does not compile (%s): %s\n", u_errorName(status), toUtf8(pattern).c_str());
  std::abort();
}

}  // namespace

std::optional<Range> Match::range(std::size_t group) const {
  if (group >= groups_.size() || groups_[group].location < 0) return std::nullopt;
  return groups_[group];
}

std::u16string_view Match::group(std::size_t group) const {
  const auto found = range(group);
  if (!found) return {};
  return text_.substr(static_cast<std::size_t>(found->location), static_cast<std::size_t>(found->length));
}

Regex::Regex(std::u16string_view pattern, bool caseInsensitive)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>()), id_(nextId++) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(pattern_.data()),
                                  static_cast<int32_t>(pattern_.size()));
  compiled_->pattern.reset(
      icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled_->pattern) die(pattern_, status);
}

// The threads' matchers of this pattern stay in their tables until each thread ends: a matcher
// never reads its pattern again once the pattern is gone, and at exit the tables may already be
// destroyed when a static Regex is.
Regex::~Regex() = default;

namespace {

// The calling thread's matcher for the pattern, reset to `text` (and `range`); nullptr on failure.
icu::RegexMatcher* threadMatcher(std::size_t id, const icu::RegexPattern& pattern, const std::u16string& source,
                                 std::u16string_view text, std::optional<Range> range) {
  if (id >= threadMatchers.size()) threadMatchers.resize(id + 1);
  auto& matcher = threadMatchers[id];
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher) {
    matcher.reset(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) die(source, status);
  }
  UText input = UTEXT_INITIALIZER;
  utext_openUChars(&input, reinterpret_cast<const UChar*>(text.data()), static_cast<int64_t>(text.size()), &status);
  matcher->reset(&input);  // keeps a shallow clone: the characters stay the caller's
  utext_close(&input);
  if (range) matcher->region(range->location, range->end(), status);
  return U_SUCCESS(status) ? matcher.get() : nullptr;
}

}  // namespace

void Regex::forEachMatch(std::u16string_view text, const std::function<bool(const Match&)>& onMatch,
                         std::optional<Range> range) const {
  icu::RegexMatcher* matcher = threadMatcher(id_, *compiled_->pattern, pattern_, text, range);
  if (!matcher) return;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t groups = matcher->groupCount();
  std::vector<Range> ranges(static_cast<std::size_t>(groups) + 1);
  while (matcher->find(status) && U_SUCCESS(status)) {
    for (int32_t g = 0; g <= groups; ++g) {
      const int64_t start = matcher->start64(g, status);
      const int64_t end = matcher->end64(g, status);
      ranges[static_cast<std::size_t>(g)] =
          start < 0 ? Range{-1, 0} : Range{static_cast<int32_t>(start), static_cast<int32_t>(end - start)};
    }
    if (!onMatch(Match(text, ranges))) break;
  }
}

std::vector<Match> Regex::allMatches(std::u16string_view text, std::optional<Range> range) const {
  std::vector<Match> out;
  forEachMatch(text, [&](const Match& match) {
    out.push_back(match);
    return true;
  }, range);
  return out;
}

std::optional<Match> Regex::firstMatch(std::u16string_view text) const {
  std::optional<Match> out;
  forEachMatch(text, [&](const Match& match) {
    out = match;
    return false;
  });
  return out;
}

bool Regex::matchesWhole(std::u16string_view text) const {
  icu::RegexMatcher* matcher = threadMatcher(id_, *compiled_->pattern, pattern_, text, std::nullopt);
  UErrorCode status = U_ZERO_ERROR;
  return matcher && matcher->matches(status) && U_SUCCESS(status);
}

std::u16string Regex::replaceAll(std::u16string_view text,
                                 const std::function<std::u16string(const Match&)>& transform) const {
  // Matches are all found first, so a replacement is never searched again.
  const std::vector<Match> matches = allMatches(text);
  if (matches.empty()) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (const Match& match : matches) {
    const Range whole = *match.range();
    out.append(text.substr(run, static_cast<std::size_t>(whole.location) - run));
    out.append(transform(match));
    run = static_cast<std::size_t>(whole.end());
  }
  out.append(text.substr(run));
  return out;
}

std::u16string Regex::removeAll(std::u16string_view text) const {
  return replaceAll(text, [](const Match&) { return std::u16string(); });
}

const Regex& FixedPattern::compile() const {
  static std::mutex compiling;
  std::lock_guard guard(compiling);
  const Regex* compiled = compiled_.load(std::memory_order_relaxed);
  if (!compiled) {
    compiled = new Regex(pattern_, caseInsensitive_);
    compiled_.store(compiled, std::memory_order_release);
  }
  return *compiled;
}

}  // namespace text

}  // namespace tolvu
