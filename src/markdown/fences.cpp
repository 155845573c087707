// Blocks whose lines are taken verbatim: display math and fenced blocks (code, math, diagrams and
// the design blocks).
#include "design/design_blocks.h"
#include "diagrams/diagrams.h"
#include "highlight/highlight.h"
#include "markdown/renderer.h"
#include "maths/scope.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tolvu {

namespace MarkdownRenderer {
namespace {

// Labels in design blocks are inline Markdown, never annotated.
std::u16string labelHtml(std::u16string_view text) { return renderInline(text, false); }

void appendJoined(std::u16string& out, Lines lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += u'\n';
    out += lines[k];
  }
}

void appendEscapedLines(std::u16string& out, Lines lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += u'\n';
    text::appendEscaped(out, lines[k]);
  }
}

// The code's lines, highlighted when highlighting is on and the language is known, else escaped.
// A block laid out only for its extent is not highlighted: its HTML is thrown away.
void appendCode(std::u16string& out, std::u16string_view info, Lines body) {
  if (highlight::Scope::active() && !ExtentOnly::active() && !body.empty()) {
    std::u16string code;
    appendJoined(code, body);
    if (const auto html = highlight::codeHtml(highlight::languageWord(info), code)) {
      out += *html;
      return;
    }
  }
  appendEscapedLines(out, body);
}

// A design block's HTML, marked with its first line when mapping is on.
void appendDesignBlock(std::u16string& out, const std::u16string& html, LineMap map, std::size_t start) {
  if (!map) {
    out += html;
    return;
  }
  std::u16string attribute = u" data-l=\"";
  text::appendDecimal(attribute, (*map)[start]);
  attribute += u'"';
  out += addAttributes(attribute, html);
}

// A fence of code, in <pre><code> with its language's class.
void appendCodeBlock(std::u16string& out, std::u16string_view info, Lines body, LineMap map, std::size_t start) {
  out += u"<pre";
  // A diagram's source is not mapped back to its lines.
  if (map && info != u"mermaid") {
    out += u" data-l=\"";
    text::appendDecimal(out, (*map)[start]);
    out += u"\" data-code=\"";
    text::appendDecimal(out, static_cast<std::int64_t>(body.size()));
    out += u'"';
  }
  out += u"><code";
  if (!info.empty()) {
    out += u" class=\"language-";
    text::appendEscaped(out, info);
    out += u'"';
  }
  out += u'>';
  appendCode(out, info, body);
  out += u"</code></pre>\n";
}

}  // namespace

std::size_t appendDisplayMath(std::u16string& out, Lines lines, std::size_t start) {
  const std::u16string_view rest = text::trim(lines[start]).substr(2);
  std::u16string content;
  std::size_t next = start + 1;
  if (text::hasSuffix(rest, u"$$")) {
    content = rest.substr(0, rest.size() - 2);
  } else {
    bool first = rest.empty();
    if (!first) content = rest;
    for (; next < lines.size(); ++next) {
      const std::u16string_view u = text::trim(lines[next]);
      const bool closes = text::hasSuffix(u, u"$$");
      if (!first) content += u'\n';
      first = false;
      if (closes) {
        content += u.substr(0, u.size() - 2);
        ++next;
        break;
      }
      content += lines[next];
    }
  }
  out += u"<div class=\"math-display\">";
  MarkdownRenderer::appendMaths(out, text::trimWhitespaceAndNewlines(content), true);
  out += u"</div>\n";
  return next;
}

bool appendVerbatimBlock(std::u16string& out, std::u16string_view info, Lines body, LineMap map, std::size_t start) {
  if (info == u"math") {
    out += u"<div class=\"math-display\">";
    if (maths::Scope::active()) {
      std::u16string tex;
      appendJoined(tex, body);
      MarkdownRenderer::appendMaths(out, tex, true);
    } else {
      appendEscapedLines(out, body);
    }
    out += u"</div>\n";
  } else if (info == u"colors" || info == u"colours" || info == u"palette") {
    appendDesignBlock(out, DesignBlocks::palette(body, labelHtml), map, start);
  } else if (info == u"scale" || info == u"shades" || info == u"tints") {
    appendDesignBlock(out, DesignBlocks::scale(body, labelHtml), map, start);
  } else if (info == u"contrast") {
    appendDesignBlock(out, DesignBlocks::contrast(body, labelHtml), map, start);
  } else {
    return false;
  }
  return true;
}

std::size_t appendFence(std::u16string& out, Lines lines, std::size_t start, std::u16string_view fence,
                        LineMap map) {
  // The fence is three whole characters, so dropping three units drops exactly the fence.
  const std::u16string_view info = text::trim(text::trim(lines[start]).substr(3));
  std::size_t close = start + 1;
  while (close < lines.size() && !text::hasPrefix(text::trim(lines[close]), fence)) ++close;
  const Lines body = lines.subspan(start + 1, close - start - 1);
  const std::size_t next = close < lines.size() ? close + 1 : close;

  if (appendVerbatimBlock(out, info, body, map, start)) return next;
  // A diagram is drawn in place of its code, which stays only when it cannot be drawn.
  if (info == u"mermaid" && diagrams::Scope::active() && !ExtentOnly::active()) {
    std::u16string code, source;
    appendCodeBlock(code, info, body, map, start);
    appendJoined(source, body);
    out += text::decodeUtf8(diagrams::blockHtml(text::toUtf8(source), text::toUtf8(code)));
    return next;
  }
  appendCodeBlock(out, info, body, map, start);
  return next;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
