// The process-wide cache of compiled patterns, and the replace that every pattern-driven pass uses.
#include <map>
#include <memory>
#include <mutex>

#include "markdown/matchers.h"
#include "markdown/renderer.h"

namespace MarkdownRenderer {
namespace {

struct RegexCache {
  std::mutex lock;  // held for lookup and insertion together, so a pattern is compiled once
  std::map<std::u16string, std::unique_ptr<text::Regex>, std::less<>> patterns;
};

// Never freed: a pattern taken from it stays valid for any thread until the process ends.
RegexCache& regexCache() {
  static auto* cache = new RegexCache();
  return *cache;
}

}  // namespace

const text::Regex& cachedRegex(std::u16string_view pattern) {
  RegexCache& cache = regexCache();
  std::lock_guard guard(cache.lock);
  auto found = cache.patterns.find(pattern);
  if (found == cache.patterns.end())
    found = cache.patterns.emplace(std::u16string(pattern), std::make_unique<text::Regex>(pattern)).first;
  return *found->second;
}

namespace {

// The text with each match replaced; the matches are found first, so replacements are never searched.
std::u16string replaceMatches(std::u16string_view text, const std::vector<text::Match>& matches,
                              const std::function<std::u16string(const text::Match&)>& replacement) {
  if (matches.empty()) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (const text::Match& match : matches) {
    const text::Range whole = *match.range();
    out.append(text.substr(run, static_cast<std::size_t>(whole.location) - run));
    out.append(replacement(match));
    run = static_cast<std::size_t>(whole.end());
  }
  out.append(text.substr(run));
  return out;
}

}  // namespace

// Patterns that backtrack badly on long lines are matched by scanners that find the same matches
// in linear time; every other pattern goes to the pattern service.
std::u16string replace(std::u16string_view text, const text::Regex& regex, const Transform& transform) {
  std::vector<std::u16string_view> groups;
  const auto replacement = [&](const text::Match& match) {
    groups.clear();
    for (std::size_t g = 0; g <= match.groupCount(); ++g) groups.push_back(match.group(g));
    return transform(groups);
  };
  if (const LinearMatcher matcher = linearMatcher(regex.pattern()))
    return replaceMatches(text, matcher(text), replacement);
  return regex.replaceAll(text, replacement);
}

std::u16string replace(std::u16string_view text, std::u16string_view pattern,
                       const std::function<std::u16string(const std::vector<std::u16string_view>&)>& transform) {
  return replace(text, cachedRegex(pattern), transform);
}

}  // namespace MarkdownRenderer
