#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "markdown/renderer.h"
#include "test_support.h"

using namespace tolvu;

using namespace MarkdownRenderer;

namespace {

// What renderList should write for items with these lines: each item is exactly what the block
// driver makes of its lines, so these cases pin down the collecting, not the driver's rendering.
struct ListCase {
  std::string_view markdown;
  std::string_view open;  // "<ul>\n" or the ol tag
  std::vector<std::vector<std::string>> items;
  bool tight;
  std::size_t next;
};

std::u16string expectedList(const ListCase& c) {
  std::u16string out = u16(c.open);
  for (const auto& item : c.items) {
    std::vector<std::u16string> lines;
    for (const auto& line : item) lines.push_back(u16(line));
    out += u"<li>" + renderBlocks(views(lines), c.tight, false, std::nullopt) + u"</li>\n";
  }
  out += c.open.starts_with("<ol") ? u"</ol>\n" : u"</ul>\n";
  return out;
}

// A task item's content: the box goes inside a leading paragraph element, else in front.
std::u16string withBox(std::u16string_view box, std::u16string rendered) {
  const bool paragraph = rendered.starts_with(u"<p>") || rendered.starts_with(u"<p ");
  return rendered.insert(paragraph ? rendered.find(u'>') + 1 : 0, box);
}

}  // namespace

TEST(ListItemLine, MarkersIndentationAndContentOffset) {
  const struct {
    std::string_view line;
    std::optional<ListItem> item;
  } cases[] = {
      {"- a", ListItem{0, false, 1, 2, u"a"}},
      {"* a", ListItem{0, false, 1, 2, u"a"}},
      {"  + b c ", ListItem{2, false, 1, 4, u"b c "}},
      {"10. a", ListItem{0, true, 10, 4, u"a"}},
      {"1) a", ListItem{0, true, 1, 3, u"a"}},
      {"0. a", ListItem{0, true, 0, 3, u"a"}},
      {"123456789. a", ListItem{0, true, 123456789, 11, u"a"}},
      {"-    a", ListItem{0, false, 1, 5, u"a"}},   // four spaces: offset 1 + 4
      {"-       a", ListItem{0, false, 1, 5, u"a"}},  // more spaces still count as four
      {"-", ListItem{0, false, 1, 2, u""}},
      {"1. ", ListItem{0, true, 1, 3, u""}},
      {"- [ ] task", ListItem{0, false, 1, 2, u"[ ] task"}},
      {"- * x", ListItem{0, false, 1, 2, u"* x"}},  // mixed markers are no rule
      {"- a\r", ListItem{0, false, 1, 2, u"a"}},    // "$" also matches before a final line break
      // Digits of other scripts satisfy \d but read as no integer: an unordered item.
      {"\u0661. x", ListItem{0, false, 1, 3, u"x"}},
      {"\U0001D7CF. x", ListItem{0, false, 1, 3, u"x"}},  // one character in two UTF-16 units
      {"-a", std::nullopt},
      {"1.a", std::nullopt},
      {"1234567890. a", std::nullopt},
      {"-- a", std::nullopt},
      {"-\u00A0a", std::nullopt},
      {"a", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"- a\rb", std::nullopt},
      // Thematic breaks are never items.
      {"* * *", std::nullopt},
      {"- - -", std::nullopt},
      {"  ---", std::nullopt},
      {"***", std::nullopt},
      {"- - - -   ", std::nullopt},
      {"- -", ListItem{0, false, 1, 2, u"-"}},  // two dashes are too few for a rule
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listItem(u16(c.line)), c.item) << '"' << c.line << '"';
    EXPECT_EQ(isListItem(u16(c.line)), c.item.has_value()) << '"' << c.line << '"';
  }
}

TEST(ListItemLine, AgreesWithTheListPatternOnRandomLines) {
  const std::u16string_view pieces[] = {u" ", u" ", u"  ", u"-", u"*", u"+", u"1", u"9", u"0", u"12", u".",
                                        u")", u"a", u"x", u"[ ]", u"\r", u"\n", u"\r\n", u"\u0085", u"\u2028",
                                        u"\u000B", u"\u0663", u"\u00E9", u"\u0301", u"\U0001D7CF", u"\xD800",
                                        u"\u00A0", u"\t", u"1234567890"};
  std::mt19937 random(515);
  for (int i = 0; i < 20000; ++i) {
    std::u16string line;
    const int length = static_cast<int>(random() % (i % 4 == 0 ? 24 : 8));  // some lines longer than 16 units
    for (int k = 0; k < length; ++k) line += pieces[random() % std::size(pieces)];
    ASSERT_EQ(listItem(line), listItemByPattern(line)) << u8(line);
  }
}

TEST(ListItemLine, IndentCountsWholeSpaceCharacters) {
  const struct {
    std::u16string_view line;
    int indent;
  } cases[] = {{u"", 0},      {u"x", 0},          {u"   x", 3},          {u"    ", 4},
               {u"\u00A0 x", 0}, {u"  \u0301x", 1}, {u"  \U0001F600", 2}};
  for (const auto& c : cases) EXPECT_EQ(indentOf(c.line), c.indent) << u8(c.line);
}

TEST(RenderList, CollectsItemsAndDecidesTightness) {
  const ListCase cases[] = {
      {"- a\n- b", "<ul>\n", {{"a"}, {"b"}}, true, 2},
      {"- a\n\n- b", "<ul>\n", {{"a"}, {"b"}}, false, 3},  // the blank line is taken in, then dropped
      {"- a\n+ b\n* c", "<ul>\n", {{"a"}, {"b"}, {"c"}}, true, 3},
      {"3. a", "<ol start=\"3\">\n", {{"a"}}, true, 1},
      {"0. a", "<ol start=\"0\">\n", {{"a"}}, true, 1},
      {"1. a\n7) b", "<ol>\n", {{"a"}, {"b"}}, true, 2},
      {"-", "<ul>\n", {{}}, true, 1},
      // Kind changes end the list; a shallower item ends it too.
      {"- a\n1. b", "<ul>\n", {{"a"}}, true, 1},
      {"  - a\n- b", "<ul>\n", {{"a"}}, true, 1},
      {"- a\n\n1. b", "<ul>\n", {{"a"}}, true, 1},
      // Nesting is left to the items' lines.
      {"- a\n  - b", "<ul>\n", {{"a", "- b"}}, true, 2},
      {"- a\n  1. b\n  2. c\n- d", "<ul>\n", {{"a", "1. b", "2. c"}, {"d"}}, true, 4},
      {"- a\n - b", "<ul>\n", {{"a"}, {"b"}}, true, 2},
      {"- a\n\n - b", "<ul>\n", {{"a"}, {"b"}}, false, 3},
      // Continuations lose at most the item's offset.
      {"10. a\n  b", "<ol start=\"10\">\n", {{"a", "b"}}, true, 2},
      {"1. a\n      b", "<ol>\n", {{"a", "   b"}}, true, 2},
      {"- a\ncontinued", "<ul>\n", {{"a", "continued"}}, true, 2},
      {"  - a\n b  ", "<ul>\n", {{"a", "b"}}, true, 2},
      {"- a\n\ncontinued", "<ul>\n", {{"a"}}, true, 1},
      {"- a\n\n  b\nc", "<ul>\n", {{"a", "", "b"}}, false, 3},
      {"- a\n\n\n  b", "<ul>\n", {{"a", "", "", "b"}}, false, 4},
      // Trailing blank lines stay with the caller.
      {"- a\n\n", "<ul>\n", {{"a"}}, true, 1},
      {"- a\n- b\n\nc", "<ul>\n", {{"a"}, {"b"}}, true, 2},
      // Not a task: nothing after the box, or text right against it.
      {"- [ ]", "<ul>\n", {{"[ ]"}}, true, 1},
      {"- [ ]x", "<ul>\n", {{"[ ]x"}}, true, 1},
      {"- [y] x", "<ul>\n", {{"[y] x"}}, true, 1},
  };
  for (const auto& c : cases) {
    const auto lines = linesOf(c.markdown);
    const BlockHtml result = renderList(lines, 0, std::nullopt);
    EXPECT_EQ(u8(result.html), u8(expectedList(c))) << c.markdown;
    EXPECT_EQ(result.next, c.next) << c.markdown;
  }
}

TEST(RenderList, StartsAtTheGivenLine) {
  const auto lines = linesOf("text\n2. a\n3. b\n\nafter");
  const BlockHtml result = renderList(lines, 1, std::nullopt);
  EXPECT_EQ(u8(result.html), u8(u"<ol start=\"2\">\n<li>" + renderBlocks(views({u"a"}), true, false, std::nullopt) +
                                u"</li>\n<li>" + renderBlocks(views({u"b"}), true, false, std::nullopt) +
                                u"</li>\n</ol>\n"));
  EXPECT_EQ(result.next, 3u);
  EXPECT_EQ(renderList(lines, 0, std::nullopt), (BlockHtml{u"", 1}));  // no item there
  EXPECT_EQ(renderList(lines, 9, std::nullopt), (BlockHtml{u"", 10}));
}

TEST(RenderList, TaskBoxes) {
  const std::vector<std::u16string> call{u"call"};
  const std::u16string tight = renderBlocks(views(call), true, false, std::nullopt);
  EXPECT_EQ(u8(renderList(linesOf("- [ ] call"), 0, std::nullopt).html),
            u8(u"<ul>\n<li class=\"task\">" + withBox(u"<input type=\"checkbox\" disabled>", tight) + u"</li>\n</ul>\n"));
  for (const char* box : {"- [x] call", "- [X] call", "* [x]   call", "1. [x] call"})
    EXPECT_NE(u8(renderList(linesOf(box), 0, std::nullopt).html)
                  .find(u8(u"<li class=\"task\">" + withBox(u"<input type=\"checkbox\" disabled checked>", tight) +
                           u"</li>\n")),
              std::string::npos)
        << box;

  // With a map the box names the item's document line instead of being disabled.
  const auto lines = linesOf("- a\n- [x] call");
  const std::vector<int> map{40, 41};
  const std::vector<int> itemMap{41};
  EXPECT_EQ(u8(renderList(lines, 0, std::span<const int>(map)).html),
            u8(u"<ul>\n<li>" + renderBlocks(views({u"a"}), true, false, std::span<const int>(map).first(1)) +
               u"</li>\n<li class=\"task\">" +
               withBox(u"<input type=\"checkbox\" data-task=\"41\" checked>",
                       renderBlocks(views(call), true, false, std::span<const int>(itemMap))) +
               u"</li>\n</ul>\n"));
}

TEST(RenderList, ItemsGetTheMapOfTheirOwnLines) {
  // Blank lines inside an item keep their numbers; trailing ones are dropped with them.
  const auto lines = linesOf("x\n- a\n\n  b\n- c\n\n");
  const std::vector<int> map{10, 11, 12, 13, 14, 15, 16};
  const std::vector<std::u16string> first{u"a", u"", u"b"};
  const std::vector<int> firstMap{11, 12, 13};
  const std::vector<std::u16string> second{u"c"};
  const std::vector<int> secondMap{14};
  const BlockHtml result = renderList(lines, 1, std::span<const int>(map));
  EXPECT_EQ(u8(result.html), u8(u"<ul>\n<li>" + renderBlocks(views(first), false, false, std::span<const int>(firstMap)) +
                                u"</li>\n<li>" + renderBlocks(views(second), false, false, std::span<const int>(secondMap)) +
                                u"</li>\n</ul>\n"));
  EXPECT_EQ(result.next, 5u);
}

// Inputs that once went quadratic or deep; they must finish quickly with the stack intact.
TEST(PathologicalLists, HundredThousandMarkersOnOneLine) {
  const struct {
    std::string_view marker;
    int repeat;
    std::string_view open;
  } cases[] = {{"- ", 100000, "<ul>\n<li>"}, {"1. ", 100000, "<ol>\n<li>"}, {"- * + 1) ", 25000, "<ul>\n<li>"}};
  for (const auto& c : cases) {
    std::string line;
    for (int i = 0; i < c.repeat; ++i) line += c.marker;
    const std::string html = body(line + "x");
    EXPECT_TRUE(html.starts_with(c.open)) << c.marker;
    EXPECT_EQ(countOf(html, "<li>"), countOf(html, "</li>")) << c.marker;
    EXPECT_LT(html.size(), 4 * line.size()) << c.marker;
  }
  std::string rule;
  for (int i = 0; i < 100000; ++i) rule += "- ";
  EXPECT_EQ(listItem(u16(rule)), std::nullopt);
}

TEST(PathologicalLists, HundredThousandBlankLinesInsideAnItem) {
  std::vector<std::u16string> lines{u"- a"};
  lines.resize(100001);
  lines.push_back(u"  b");
  std::vector<std::u16string> item(lines.begin(), lines.end());
  item.front() = u"a";
  item.back() = u"b";
  const BlockHtml result = renderList(views(lines), 0, std::nullopt);
  EXPECT_EQ(result.next, lines.size());
  EXPECT_EQ(result.html, u"<ul>\n<li>" + renderBlocks(views(item), false, false, std::nullopt) + u"</li>\n</ul>\n");

  lines.back() = u"b";  // now the blank lines end the list
  EXPECT_EQ(renderList(views(lines), 0, std::nullopt).next, 1u);
  EXPECT_NE(body(u8(lines.front()) + std::string(100000, '\n') + "  - b\n" + std::string(100000, '\n') + "    c").find("<ul>\n<li>"),
            std::string::npos);
}

// The task box is read by hand; the pattern is the reference.
TEST(TaskBox, AgreesWithItsPattern) {
  const std::u16string_view pieces[] = {u"[", u"]", u" ", u"x", u"X", u"y", u"\t", u"\u00A0", u"\u2028",
                                        u"\r", u"a", u"[ ]", u"[x]", u"\U0001D400"};
  std::mt19937 random(9);
  for (int i = 0; i < 4000; ++i) {
    std::u16string line;
    for (int k = std::uniform_int_distribution<int>(1, 6)(random); k > 0; --k)
      line += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    const auto match = MarkdownRenderer::cachedRegex(MarkdownRenderer::kTaskBoxPattern).firstMatch(line);
    const std::optional<std::size_t> expected =
        match ? std::optional<std::size_t>(static_cast<std::size_t>(match->range()->end())) : std::nullopt;
    EXPECT_EQ(MarkdownRenderer::taskBox(line), expected) << u8(line);
  }
}

