// The process-wide cache of compiled patterns, and the replace that every pattern-driven pass uses.
#include <map>
#include <memory>
#include <mutex>

#include "markdown/renderer.h"

namespace tolvu {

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

std::u16string replace(std::u16string_view text, const text::Regex& regex, const Transform& transform) {
  std::vector<std::u16string_view> groups;
  return regex.replaceAll(text, [&](const text::Match& match) {
    groups.clear();
    for (std::size_t g = 0; g <= match.groupCount(); ++g) groups.push_back(match.group(g));
    return transform(groups);
  });
}

std::u16string replace(std::u16string_view text, std::u16string_view pattern,
                       const std::function<std::u16string(const std::vector<std::u16string_view>&)>& transform) {
  return replace(text, cachedRegex(pattern), transform);
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
