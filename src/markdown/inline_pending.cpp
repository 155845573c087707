// PENDING: stand-ins until the inline renderer lands; deleted by that change.
#include <map>
#include <memory>
#include <mutex>

#include "markdown/renderer.h"
#include "text/html.h"

namespace MarkdownRenderer {

std::u16string renderInline(std::u16string_view text, bool) { return text::escaped(text); }

// The returned reference outlives the lock: entries are never erased, and each Regex sits behind
// its own pointer, so later insertions leave it in place.
const text::Regex& cachedRegex(std::u16string_view pattern) {
  static std::mutex lock;
  // The transparent std::less<> lets find take the view itself, so a string is built only on a
  // miss.
  static auto* cache = new std::map<std::u16string, std::unique_ptr<text::Regex>, std::less<>>();
  std::lock_guard guard(lock);
  auto found = cache->find(pattern);
  if (found == cache->end())
    found = cache->emplace(std::u16string(pattern), std::make_unique<text::Regex>(pattern)).first;
  return *found->second;
}

std::u16string replace(std::u16string_view text, std::u16string_view pattern,
                       const std::function<std::u16string(const std::vector<std::u16string_view>&)>& transform) {
  // The cache lock is already released here, so transform may itself call replace without
  // deadlock.
  return cachedRegex(pattern).replaceAll(text, [&](const text::Match& match) {
    std::vector<std::u16string_view> groups;
    // Group 0 is the whole match, hence the <=: two captures give transform three views.
    for (std::size_t g = 0; g <= match.groupCount(); ++g) groups.push_back(match.group(g));
    return transform(groups);
  });
}

}  // namespace MarkdownRenderer
