// Maths is found line by line, outside fenced and indented code and outside code spans, with the
// Tolvu dialect's own scanners and written with its own functions.
#include "gfm/maths.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "markdown/matchers.h"
#include "markdown/renderer.h"
#include "text/html.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tolvu {

namespace gfm {
namespace {

// Takes maths out of a Markdown source and leaves numbered placeholders, so that a later parser
// cannot read the maths as markup. protectMaths cleans the input and hands it to Protector, which
// walks the lines once, tracks fences, lists and indented code, and copies code unchanged. A line
// opening with "$$" goes to displayBlock and another line with a dollar sign to appendLine; both
// add to the same list of maths, whose positions are the placeholder numbers. placeholderAt reads
// such a number back.
constexpr char16_t kBlank = u'\u001A';  // stands for code and found maths while scanning, as in the Tolvu dialect

struct Line {
  std::string_view prefix;   // block-quote markers and the spaces around them
  std::string_view content;  // the rest, without the line end
  std::string_view end;      // "\n", "\r\n" or nothing
};

// The three parts are views into the line and joined again give it back exactly, so the views must
// not outlive the source. Each quote marker may have up to three spaces before it and takes one
// space after it: "> > x" gives a prefix of 4 bytes and the content "x".
Line split(std::string_view line) {
  Line result;
  std::string_view rest = line;
  if (rest.ends_with('\n')) {
    rest.remove_suffix(1);
    result.end = rest.ends_with('\r') ? line.substr(rest.size() - 1) : line.substr(rest.size());
    if (rest.ends_with('\r')) rest.remove_suffix(1);
  }
  std::size_t at = 0;
  for (;;) {
    std::size_t k = at;
    while (k < rest.size() && k - at < 3 && rest[k] == ' ') ++k;
    if (k < rest.size() && rest[k] == '>') {
      at = k + 1;
      if (at < rest.size() && rest[at] == ' ') ++at;
    } else {
      break;
    }
  }
  result.prefix = rest.substr(0, at);
  result.content = rest.substr(at);
  return result;
}

std::size_t leadingSpaces(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t')) n += 1;
  return n;
}

bool isBlank(std::string_view text) { return leadingSpaces(text) == text.size(); }

// A fence line: three or more backticks or tildes; the character and the run's length.
std::optional<std::pair<char, std::size_t>> fenceOf(std::string_view content) {
  const std::string_view t = content.substr(leadingSpaces(content));
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
  std::size_t n = 0;
  while (n < t.size() && t[n] == t[0]) ++n;
  if (n < 3) return std::nullopt;
  // A backtick later on the line means a code span such as ```x```, not a fence. Tilde fences have
  // no such limit.
  if (t[0] == '`' && t.find('`', n) != std::string_view::npos) return std::nullopt;
  return std::pair{t[0], n};
}

bool isListItemLine(std::string_view content) {
  const std::string_view t = content.substr(leadingSpaces(content));
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && (t[1] == ' ' || t[1] == '\t')) return true;
  std::size_t n = 0;
  while (n < t.size() && n < 9 && t[n] >= '0' && t[n] <= '9') ++n;
  // The digit loop stops at nine, so a tenth digit stands where "." or ")" is needed and the line
  // is no list item. Checking n + 1 against the size first keeps both reads inside the text.
  return n > 0 && n + 1 < t.size() && (t[n] == '.' || t[n] == ')') && (t[n + 1] == ' ' || t[n + 1] == '\t');
}

// Code spans on one line become blanks: a run of backticks and the next run of the same length.
void blankCodeSpans(std::u16string& line) {
  std::size_t i = 0;
  while ((i = line.find(u'`', i)) != std::u16string::npos) {
    std::size_t n = i;
    while (n < line.size() && line[n] == u'`') ++n;
    const std::size_t run = n - i;
    std::size_t close = n, found = std::u16string::npos;
    while ((close = line.find(u'`', close)) != std::u16string::npos) {
      std::size_t e = close;
      while (e < line.size() && line[e] == u'`') ++e;
      if (e - close == run) {
        found = close;
        break;
      }
      // A run of another length cannot close the span, so the search jumps over it whole and does
      // not try its inner backticks.
      close = e;
    }
    if (found == std::u16string::npos) {
      i = n;
      continue;
    }
    // Blanks replace the span one for one, so offsets found in the blanked line also fit the
    // original. In "a `$x$` b" the positions 2 to 6 become blanks and "b" stays at 8.
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(i), line.begin() + static_cast<std::ptrdiff_t>(found + run),
              kBlank);
    i = found + run;
  }
}

std::string placeholder(std::size_t index) {
  return std::string(kPlaceholderOpen) + std::to_string(index) + std::string(kPlaceholderClose);
}

// Raw HTML blocks as CommonMark starts and ends them: the parser reads their lines as HTML, so no
// display maths may start there (its fence would cut the block in two).
struct HtmlBlock {
  int kind = 0;  // 1 to 5: ends at a line holding `end`; 6 and 7: at a blank line
  std::string_view end;
};

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool containsFolded(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (startsWithFolded(text.substr(i), part)) return true;
  return false;
}

// The HTML block that `content` (a line without its quote markers) starts, if any; `interrupts`:
// the line follows a paragraph's line, which only kinds 1 to 6 can interrupt.
std::optional<HtmlBlock> htmlBlockStart(std::string_view content, bool interrupts) {
  const std::size_t spaces = leadingSpaces(content);
  if (spaces > 3) return std::nullopt;
  const std::string_view line = content.substr(spaces);
  if (!line.starts_with('<')) return std::nullopt;
  const auto endsName = [](std::string_view rest) {
    return rest.empty() || rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r' || rest[0] == '>' ||
           rest.starts_with("/>");
  };
  for (const auto& [name, end] : {std::pair<std::string_view, std::string_view>{"<script", "</script>"},
                                  {"<pre", "</pre>"},
                                  {"<style", "</style>"}})
    if (startsWithFolded(line, name) && endsName(line.substr(name.size()))) return HtmlBlock{1, end};
  if (line.starts_with("<!--")) return HtmlBlock{2, "-->"};
  if (line.starts_with("<?")) return HtmlBlock{3, "?>"};
  if (line.starts_with("<![CDATA[")) return HtmlBlock{5, "]]>"};
  if (line.size() > 2 && line[1] == '!' && line[2] >= 'A' && line[2] <= 'Z') return HtmlBlock{4, ">"};
  const std::size_t nameStart = line.starts_with("</") ? 2 : 1;
  std::size_t nameEnd = nameStart;
  while (nameEnd < line.size() && (std::isalnum(static_cast<unsigned char>(line[nameEnd])) || line[nameEnd] == '-'))
    ++nameEnd;
  if (nameEnd == nameStart || !std::isalpha(static_cast<unsigned char>(line[nameStart]))) return std::nullopt;
  std::string name(line.substr(nameStart, nameEnd - nameStart));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kBlockNames[] = {
      "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
      "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
      "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
      "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
      "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
      "optgroup", "option",     "p",      "param",   "section",  "source",     "summary",  "table",    "tbody",
      "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};
  for (const std::string_view block : kBlockNames)
    if (name == block && endsName(line.substr(nameEnd))) return HtmlBlock{6, {}};
  if (interrupts || name == "script" || name == "style" || name == "pre") return std::nullopt;
  // Kind 7: one whole tag (no `<` or line end inside it) and only spaces after it.
  const std::size_t close = line.find('>', nameEnd);
  if (close == std::string_view::npos || line.substr(nameEnd, close - nameEnd).find('<') != std::string_view::npos)
    return std::nullopt;
  if (!isBlank(line.substr(close + 1))) return std::nullopt;
  return HtmlBlock{7, {}};
}

class Protector {
 public:
  explicit Protector(bool annotate) : annotate_(annotate) {}

  ProtectedSource run(std::string_view source) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < source.size();) {
      const std::size_t feed = source.find('\n', start);
      const std::size_t end = feed == std::string_view::npos ? source.size() : feed + 1;
      lines.push_back(source.substr(start, end - start));
      start = end;
    }
    out_.text.reserve(source.size() + 64);
    char fenceCharacter = 0;  // of the open fenced block, or 0
    std::size_t fenceLength = 0;
    bool previousBlank = true, indentedCode = false, inList = false;
    HtmlBlock html;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const Line line = split(lines[k]);
      const bool blank = isBlank(line.content);
      if (html.kind == 0 && !fenceCharacter && !indentedCode) {
        if (const auto started = htmlBlockStart(line.content, !previousBlank)) html = *started;
      }
      if (html.kind >= 1 && html.kind <= 5) {
        // Every line up to the one holding the end is the block's, that one included.
        if (containsFolded(line.content, html.end)) html = {};
        previousBlank = blank;
        out_.text += lines[k];
        continue;
      }
      if (html.kind != 0) {
        if (!blank) {
          previousBlank = false;
          out_.text += lines[k];
          continue;
        }
        html = {};  // a blank line ends it, and is read as any other
      }
      if (fenceCharacter) {
        const auto closing = fenceOf(line.content);
        if (closing && closing->first == fenceCharacter && closing->second >= fenceLength &&
            isBlank(line.content.substr(leadingSpaces(line.content) + closing->second)))
          fenceCharacter = 0;
        out_.text += lines[k];
        continue;
      }
      if (const auto opening = fenceOf(line.content)) {
        fenceCharacter = opening->first;
        fenceLength = opening->second;
        out_.text += lines[k];
        previousBlank = false;
        continue;
      }
      if (!blank && leadingSpaces(line.content) < 2 && !isListItemLine(line.content) && previousBlank) inList = false;
      if (isListItemLine(line.content)) inList = true;
      indentedCode = !blank && leadingSpaces(line.content) >= 4 && !inList && (previousBlank || indentedCode);
      previousBlank = blank;
      if (indentedCode || line.content.find('$') == std::string_view::npos) {
        out_.text += lines[k];
        continue;
      }
      const std::string_view trimmed = line.content.substr(leadingSpaces(line.content));
      // Four spaces in (outside a list) the line only continues a paragraph: a fence there would be
      // no fence, so its maths stays inline.
      if (trimmed.starts_with("$$") && (leadingSpaces(line.content) < 4 || inList)) {
        if (const auto last = displayBlock(lines, k)) {
          k = *last;
          continue;
        }
      }
      // Three backticks that open no fence (a backtick in the info string) would open one once
      // maths there became a placeholder: such a line is left as it is.
      if (trimmed.starts_with("```")) {
        out_.text += lines[k];
        continue;
      }
      out_.text += line.prefix;
      appendLine(line.content);
      out_.text += line.end;
    }
    return std::move(out_);
  }

 private:
  // The display block whose first line is lines[start]; returns the index of its last line.
  // nullopt when the block has no closing line: then its first line is read as any other.
  std::optional<std::size_t> displayBlock(const std::vector<std::string_view>& lines, std::size_t start) {
    std::vector<std::u16string> decoded;
    const Line first = split(lines[start]);
    decoded.push_back(text::decodeUtf8(first.content));
    const std::u16string_view rest = text::trim(decoded[0]).substr(2);
    std::size_t last = start;
    if (!(rest.size() >= 2 && text::hasSuffix(rest, u"$$"))) {
      // A block of several lines needs its closing line within its container (a line of another
      // quote depth ends the search), so that the fence it becomes closes where it opened and
      // takes the place of a line of maths, never of the document's text.
      bool closed = false;
      while (!closed && last + 1 < lines.size() && split(lines[last + 1]).prefix == first.prefix) {
        ++last;
        decoded.push_back(text::decodeUtf8(split(lines[last]).content));
        closed = text::hasSuffix(text::trim(decoded.back()), u"$$");
      }
      if (!closed) return std::nullopt;
    }
    std::vector<std::u16string_view> views(decoded.begin(), decoded.end());
    std::u16string html;
    MarkdownRenderer::appendDisplayMath(html, views, 0);
    Maths maths;
    maths.block = true;
    maths.html = text::toUtf8(html);
    for (std::size_t k = start; k <= last; ++k)
      maths.source += split(lines[k]).content, maths.source += k < last ? "\n" : "";
    const std::u16string_view opening = text::trim(decoded[0]).substr(2);
    std::u16string span;
    MarkdownRenderer::appendMathSpan(span, opening.substr(0, opening.size() >= 2 ? opening.size() - 2 : 0),
                                     u"math-display", {});
    maths.inlineHtml = text::toUtf8(span);
    const std::size_t index = out_.maths.size();
    out_.maths.push_back(std::move(maths));
    // The line's indentation stays, so that the block stays in its list item.
    const std::string_view indent = first.content.substr(0, leadingSpaces(first.content));
    if (last == start) {
      out_.text += first.prefix;
      out_.text += indent;
      out_.text += placeholder(index);
      out_.text += first.end;
      return last;
    }
    // Several lines: a fenced block, so that the lines stay where they are and none of them is read.
    std::size_t longest = 2;
    for (std::size_t k = start; k <= last; ++k) {
      const std::string_view content = split(lines[k]).content;
      for (std::size_t i = 0; i < content.size();) {
        if (content[i] != '`') {
          ++i;
          continue;
        }
        std::size_t e = i;
        while (e < content.size() && content[e] == '`') ++e;
        longest = std::max(longest, e - i);
        i = e;
      }
    }
    const std::string fenceText(longest + 1, '`');
    out_.text += first.prefix;
    out_.text += indent;
    out_.text += fenceText;
    out_.text += placeholder(index);
    out_.text += first.end.empty() ? std::string_view("\n") : first.end;
    for (std::size_t k = start + 1; k < last; ++k) out_.text += lines[k];
    const Line closing = split(lines[last]);
    out_.text += closing.prefix;
    out_.text += indent;
    out_.text += fenceText;
    out_.text += closing.end;
    return last;
  }

  // One line's content with its inline maths replaced.
  void appendLine(std::string_view content) {
    const std::u16string original = text::decodeUtf8(content);
    std::u16string scanned = original;
    blankCodeSpans(scanned);
    struct Found {
      std::size_t start, end, bodyStart, bodyEnd;
      bool display;
    };
    std::vector<Found> found;
    MarkdownRenderer::kDisplayMath.scan(
        scanned, MarkdownRenderer::MatchSink([&](const MarkdownRenderer::InlineMatch& m) {
          found.push_back({m.start(), m.end(), static_cast<std::size_t>(m.groups[1].location),
                           static_cast<std::size_t>(m.groups[1].end()), true});
        }));
    // Display matches are blanked before the inline scan, or the dollars of "$$x$$" could be
    // matched a second time as inline maths.
    for (const Found& f : found)
      std::fill(scanned.begin() + static_cast<std::ptrdiff_t>(f.start),
                scanned.begin() + static_cast<std::ptrdiff_t>(f.end), kBlank);
    MarkdownRenderer::kInlineMath.scan(
        scanned, MarkdownRenderer::MatchSink([&](const MarkdownRenderer::InlineMatch& m) {
          found.push_back({m.start(), m.end(), static_cast<std::size_t>(m.groups[1].location),
                           static_cast<std::size_t>(m.groups[1].end()), false});
        }));
    // Copies the original bytes, with no trip through UTF-16.
    if (found.empty()) {
      out_.text += content;
      return;
    }
    // Display matches were collected before inline ones, but the rebuilding below copies the gaps
    // from left to right and needs them by position.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.start < b.start; });
    const std::u16string_view view = original;
    std::u16string rebuilt;
    std::size_t at = 0;
    for (const Found& f : found) {
      rebuilt.append(view.substr(at, f.start - at));
      const std::u16string_view whole = view.substr(f.start, f.end - f.start);
      std::u16string attributes;
      if (annotate_) {
        attributes = u" data-md=\"";
        text::appendEscaped(attributes, whole);
        attributes += u"\" contenteditable=\"false\"";
      }
      std::u16string span;
      MarkdownRenderer::appendMathSpan(span, view.substr(f.bodyStart, f.bodyEnd - f.bodyStart),
                                       f.display ? u"math-display" : u"math-inline", attributes);
      Maths maths;
      maths.source = text::toUtf8(whole);
      maths.html = text::toUtf8(span);
      // The size before push_back is the index the new entry is about to get.
      rebuilt += text::decodeUtf8(placeholder(out_.maths.size()));
      out_.maths.push_back(std::move(maths));
      at = f.end;
    }
    rebuilt.append(view.substr(at));
    text::appendUtf8(out_.text, rebuilt);
  }

  // Only inline scanning in appendLine uses this; displayBlock passes no attributes.
  bool annotate_;
  ProtectedSource out_;
};

}  // namespace

ProtectedSource protectMaths(std::string_view source, bool annotate) {
  // The document's own placeholder characters are replaced first, so that only ours remain.
  std::string cleaned;
  if (source.find(kPlaceholderOpen) != std::string_view::npos ||
      source.find(kPlaceholderClose) != std::string_view::npos) {
    cleaned = source;
    // Mark and replacement are both three bytes long, so the size stays the same, and the search
    // cannot find the replacement again.
    for (const std::string_view mark : {kPlaceholderOpen, kPlaceholderClose})
      for (std::size_t at = 0; (at = cleaned.find(mark, at)) != std::string::npos;)
        cleaned.replace(at, mark.size(), "\xEF\xBF\xBD");
    source = cleaned;
  }
  if (source.find('$') == std::string_view::npos) return {std::string(source), {}};
  return Protector(annotate).run(source);
}

// Checks the form only: the caller must compare the index with its own list. `i` must not exceed
// the text's size, since substr throws beyond it.
std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t i) {
  if (text.substr(i, kPlaceholderOpen.size()) != kPlaceholderOpen) return std::nullopt;
  std::size_t k = i + kPlaceholderOpen.size();
  std::size_t index = 0, digits = 0;
  // Twelve digits fit a 64-bit index without overflow. With a thirteenth, the closing mark is not
  // where it is expected and the result is nullopt.
  while (k < text.size() && text[k] >= '0' && text[k] <= '9' && digits < 12) {
    index = index * 10 + static_cast<std::size_t>(text[k] - '0');
    ++k;
    ++digits;
  }
  if (digits == 0 || text.substr(k, kPlaceholderClose.size()) != kPlaceholderClose) return std::nullopt;
  // For index 12 the length is 3 + 2 + 3 = 8 bytes.
  return Placeholder{index, k + kPlaceholderClose.size() - i};
}

}  // namespace gfm

}  // namespace tolvu
