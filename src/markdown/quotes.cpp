// Block quotes and callouts: the lines behind ">" markers, rendered as blocks of their own.
#include <algorithm>
#include <array>

#include "markdown/renderer.h"
#include "text/html.h"
#include "text/regex.h"
#include "text/strings.h"
#include "text/pattern_classes.h"

namespace tolvu {

namespace MarkdownRenderer {

using namespace std::string_view_literals;
namespace {

constinit const text::FixedPattern kCalloutPattern(
    u"^\\[!(note|tip|important|warning|caution|decision|question)\\][+-]?\\s*(.*)$", true);
constinit const text::FixedPattern kKindPattern(
    u"^(?:(note)|(tip)|(important)|(warning)|(caution)|(decision)|(question))$", true);

constexpr std::array<std::u16string_view, 7> kKinds = {u"note",    u"tip",      u"important", u"warning",
                                                       u"caution", u"decision", u"question"};

// The kind a case-insensitive match stands for. Lower-casing the matched text is not enough:
// case-insensitive matching also folds "ſ" to "s" and "ﬆ" to "st", so "[!queſtion]" would otherwise
// name an eighth kind that no style knows. Alternatives are tried in the pattern's order.
std::u16string_view kindOf(std::u16string_view matched) {
  if (const auto match = kKindPattern->firstMatch(matched))
    for (std::size_t k = 0; k < kKinds.size(); ++k)
      if (match->range(k + 1)) return kKinds[k];
  return kKinds[0];  // unreachable: the callout pattern matched one of the alternatives
}

// The text behind a quote marker: the trimmed line without its ">" and one space after it;
// nullopt when the line is no quote line.
std::optional<std::u16string_view> innerLine(std::u16string_view line) {
  std::u16string_view u = text::trim(line);
  if (!text::hasPrefix(u, u">")) return std::nullopt;
  u.remove_prefix(1);
  if (!u.empty() && u[0] == u' ' && text::isCharacterBoundary(u, 1)) u.remove_prefix(1);
  return u;
}

// The quote at `depth` whose inner lines are `inner`: a callout when its first line says so.
void appendInnermostQuote(std::u16string& out, const std::vector<std::u16string_view>& inner,
                          const std::vector<int>& innerMap, bool annotate, int depth) {
  const auto innerLines = [&](std::size_t from) { return Lines(inner).subspan(from); };
  const auto innerLineMap = [&](std::size_t from) -> LineMap {
    if (!annotate) return std::nullopt;
    return std::span<const int>(innerMap).subspan(from);
  };
  if (const auto header = calloutHeader(inner.front())) {
    std::u16string titleAttributes;
    if (annotate && !header->written.empty()) {
      const std::u16string_view written = header->written;
      titleAttributes = source(innerMap.front(), Lines(&written, 1));
    }
    appendCalloutStart(out, *header, titleAttributes, annotate);
    appendBlocks(out, innerLines(1), {.tight = false, .lineNumbers = false, .map = innerLineMap(1), .depth = depth + 1});
    out += kCalloutEnd;
  } else {
    out += u"<blockquote>\n"sv;
    appendBlocks(out, innerLines(0), {.tight = false, .lineNumbers = false, .map = innerLineMap(0), .depth = depth + 1});
    out += u"</blockquote>\n"sv;
  }
}

}  // namespace

std::optional<CalloutHeader> calloutHeader(std::u16string_view line) {
  if (line.size() < 2 || line[0] != u'[' || line[1] != u'!') return std::nullopt;
  // ICU keeps a backtracking state for every character "\s*" takes and, near a million, gives up
  // without a match. Any run of white space after the marker matches as one space does, and the
  // title starts after it either way, so a long run is cut to one space first.
  std::u16string shortened;
  if (std::size_t marker = line.find(u']'); marker != std::u16string_view::npos) {
    std::size_t run = marker + 1;
    if (run < line.size() && (line[run] == u'+' || line[run] == u'-')) ++run;
    std::size_t end = run;
    while (end < line.size() && (text::isHorizontalSpace(line[end]) || text::isLineTerminator(line[end]))) ++end;
    if (end - run > 1) {
      shortened.append(line.substr(0, run)).append(u" ").append(line.substr(end));
      line = shortened;
    }
  }
  const auto match = kCalloutPattern->firstMatch(line);
  if (!match) return std::nullopt;
  CalloutHeader header;
  header.kind = kindOf(match->group(1));
  header.written = text::trim(match->group(2));
  header.title = header.written.empty() ? text::capitalized(header.kind) : header.written;
  return header;
}

void appendCalloutStart(std::u16string& out, const CalloutHeader& header, std::u16string_view titleAttributes,
                        bool annotate) {
  out += u"<div class=\"callout callout-"sv;
  out += header.kind;
  out += u"\">\n<p class=\"callout-title\""sv;
  out += titleAttributes;
  out += u'>';
  appendInline(out, header.title, annotate);
  out += u"</p>\n"sv;
}

std::size_t appendQuote(std::u16string& out, Lines lines, std::size_t start, LineMap map, int depth) {
  std::vector<std::u16string_view> inner;
  std::vector<int> innerMap;
  std::size_t next = start;
  for (; next < lines.size(); ++next) {
    const auto line = innerLine(lines[next]);
    if (!line) break;
    inner.push_back(*line);
    innerMap.push_back(map ? (*map)[next] : static_cast<int>(next));
  }
  if (inner.empty()) return start + 1;  // the driver only calls here for a ">" line

  // A quote whose lines all start with ">" again holds exactly one quote, the same lines one
  // marker further in. Opening those levels here, on views, gives what the nested driver calls
  // would give, without copying every line once per level.
  int opened = 0;
  while (depth + opened < kMaxDepth && !calloutHeader(inner.front()) &&
         std::all_of(inner.begin(), inner.end(), [](std::u16string_view line) { return innerLine(line).has_value(); })) {
    out += u"<blockquote>\n"sv;
    for (auto& line : inner) line = *innerLine(line);
    ++opened;
  }
  appendInnermostQuote(out, inner, innerMap,
                       map.has_value(), depth + opened);
  for (int level = 0; level < opened; ++level) out += u"</blockquote>\n"sv;
  return next;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
