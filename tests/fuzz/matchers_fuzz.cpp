// Each linear scanner against its pattern on the pattern service: any difference in the matches,
// their extents or their group ranges traps; so does a list-item line read differently by hand
// and by the list pattern. The first byte picks the pattern, the second how the
// rest becomes text: UTF-8, raw UTF-16 (unpaired surrogates too), or one token per byte from the
// delimiters and the characters that the classes of the pattern service treat specially.
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/matchers.h"
#include "markdown/renderer.h"
#include "text/utf.h"

using namespace tolvu;

namespace {

// Long enough for any structure; short enough that the backtracking side stays fast.
constexpr std::size_t kMaxUnits = 2048;

constexpr std::u16string_view kTokens[] = {
    u"`",  u"``", u"*",  u"**", u"_",  u"__", u"~",  u"~~",      u"$",      u"[",      u"]",      u"](",
    u"(",  u")",  u"!",  u"![", u"<",  u">",  u"\"", u"http://", u"https", u"://",    u"a",      u"b c",
    u" ",  u"\t", u"\\", u"1",  u".",  u"\n", u"\r", u"\u000B",  u"\u0085", u"\u2028", u"\u2029", u"\u00A0",
    u"\u3000", u"\U0001D400", u"\U0001F600", u"\u0301", u"\u200D", u"\u0663", u"\uFFFD", u"\u001A",
    u"\u001A0\u001A", u"\u00E9", u"Z", u"&lt;", u"$$", u"=", u"/", u"'", u",", u"\U0001D7CE"};

std::u16string lineOf(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
  std::u16string line;
  switch (mode % 3) {
    case 0: line = text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size)); break;
    case 1:
      for (std::size_t i = 0; i + 1 < size; i += 2)
        line.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
      break;
    default:
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte < std::size(kTokens)) line += kTokens[byte];
        else if (byte >= 0xF0) line.push_back(static_cast<char16_t>(0xD800 + (byte & 0x0F) * 0x80));
        else line.push_back(static_cast<char16_t>(byte));
      }
      break;
  }
  if (line.size() > kMaxUnits) line.resize(kMaxUnits);
  return line;
}

bool same(const text::Match& a, const text::Match& b) {
  if (a.groupCount() != b.groupCount()) return false;
  for (std::size_t g = 0; g <= a.groupCount(); ++g)
    if (a.range(g) != b.range(g)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto patterns = MarkdownRenderer::inlinePatterns();
  if (size < 2) return 0;
  const MarkdownRenderer::InlinePattern& pattern = *patterns[data[0] % patterns.size()];
  const std::u16string line = lineOf(data[1], data + 2, size - 2);
  const std::vector<text::Match> expected = MarkdownRenderer::cachedRegex(pattern.pattern).allMatches(line);
  const std::vector<text::Match> found = MarkdownRenderer::scannedMatches(pattern, line);
  if (found.size() != expected.size()) __builtin_trap();
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!same(found[i], expected[i])) __builtin_trap();
  if (MarkdownRenderer::listItem(line) != MarkdownRenderer::listItemByPattern(line)) __builtin_trap();
  return 0;
}
