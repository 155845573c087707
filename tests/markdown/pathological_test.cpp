// Long lines that once made the inline renderer take quadratic time or worse: openers that never
// close and long delimiter runs. Each runs under the test timeout; the times are the benchmark's.
#include <gtest/gtest.h>

#include <string>

#include "markdown/renderer.h"
#include "test_support.h"

using namespace tolvu;

namespace {

using MarkdownRenderer::renderInline;

constexpr std::size_t kUnits = 250'000;

// `head`, then `unit` as often as it takes to reach kUnits.
std::u16string repeated(std::u16string_view head, std::u16string_view unit, std::size_t units = kUnits) {
  std::u16string line(head);
  while (line.size() < units) line += unit;
  return line;
}

TEST(PathologicalInline, OpenersThatNeverCloseStayText) {
  // No construct can close in these lines, so each comes back as written (escaped).
  const struct {
    std::u16string_view unit;
    std::u16string_view escaped;
  } cases[] = {{u"**a ", u"**a "}, {u"__a ", u"__a "}, {u"*a ", u"*a "},           {u"_a ", u"_a "},
               {u"~~a ", u"~~a "}, {u"[a](b", u"[a](b"}, {u"![a](", u"![a]("}, {u"<http://", u"&lt;http://"},
               {u"$a ", u"$a "}};
  for (const auto& c : cases) {
    const std::u16string line = repeated(u"", c.unit);
    const std::size_t count = line.size() / c.unit.size();
    EXPECT_EQ(renderInline(line, false), repeated(u"", c.escaped, count * c.escaped.size())) << u8(c.unit);
  }
}

TEST(PathologicalInline, BracketsAfterALink) {
  // The "](" of the first link lets the link pass run over every later "[".
  for (const std::u16string_view unit : {u"[", u"![a"}) {
    const std::u16string line = repeated(u"[a](x) ", unit);
    const std::u16string html = renderInline(line, false);
    EXPECT_EQ(html.substr(0, 18), u"<a href=\"x\">a</a> ") << u8(unit);
    EXPECT_EQ(html.size(), line.size() + 11) << u8(unit);
  }
}

TEST(PathologicalInline, LongDelimiterRuns) {
  // A run of 2k backticks is a code span of k, one backtick of content and k, then one backtick.
  EXPECT_EQ(renderInline(std::u16string(kUnits, u'`'), false), u"<code>`</code>`");
  for (const std::u16string_view unit : {u"``a```b`", u"$", u"$$a ", u"*", u"_", u"~", u"http://.",
                                         u"**a __b *c _d ~~e `f $g $$h [i](j ![k]( <http://l "}) {
    EXPECT_FALSE(renderInline(repeated(u"", unit), false).empty()) << u8(unit);
  }
}

}  // namespace
