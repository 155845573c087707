#include "preview/thumbnail.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "markdown/renderer.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tolvu {

namespace {

// The sheet in its CSS pixels: the page's side padding all round, the title a little smaller than
// the page's first heading (2.1em), lines a little closer than the page's (1.7).
constexpr double kSheetMargin = 36;
constexpr double kTitleEms = 1.6, kTitleLineEms = 1.25, kTitleGapEms = 0.5, kLineEms = 1.5;
// How wide a character is on average, in ems of its font: what decides the columns. The drawing
// cuts a line that comes out wider with an ellipsis, so a guess on the high side loses nothing.
constexpr double kCharacterEms = 0.5, kTitleCharacterEms = 0.55;

std::size_t columnsFor(double widthPixels, double characterPixels) {
  return static_cast<std::size_t>(std::max(1.0, std::floor(widthPixels / characterPixels)));
}

char32_t firstCodePoint(std::u16string_view character) {
  const char16_t lead = character[0];
  if (lead >= 0xD800 && lead <= 0xDBFF && character.size() > 1 && character[1] >= 0xDC00 && character[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (character[1] - 0xDC00);
  return lead;
}

std::size_t columnsOf(std::u16string_view character) {
  const auto width = u_getIntPropertyValue(static_cast<UChar32>(firstCodePoint(character)), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::u16string_view trimmedEnd(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// The text of a tag-free run of HTML: the page's entities, and numeric ones, made characters again.
void appendUnescaped(std::u16string& out, std::u16string_view html) {
  static constexpr std::pair<std::u16string_view, char16_t> named[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&#39;", u'\''}};
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != u'&') {
      out += html[i++];
      continue;
    }
    bool replaced = false;
    for (const auto& [entity, c] : named)
      if (html.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    const std::size_t semicolon = html.find(u';', i);
    if (!replaced && html.substr(i).starts_with(u"&#") && semicolon != std::u16string_view::npos &&
        semicolon - i <= 10) {
      const bool hex = i + 2 < semicolon && (html[i + 2] == u'x' || html[i + 2] == u'X');
      char32_t value = 0;
      bool digits = semicolon > i + (hex ? 3 : 2);
      for (std::size_t k = i + (hex ? 3 : 2); k < semicolon && digits; ++k) {
        const int digit = hex ? text::hexDigitValue(html[k]) : html[k] >= u'0' && html[k] <= u'9' ? html[k] - u'0' : -1;
        digits = digit >= 0;
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(std::max(digit, 0));
      }
      if (digits && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        if (value < 0x10000) {
          out += static_cast<char16_t>(value);
        } else {
          out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        }
        i = semicolon + 1;
        replaced = true;
      }
    }
    if (!replaced) out += html[i++];
  }
}

// The plain text of the first heading element of `body` that has any, its white space runs made
// one space, or nullopt when none has.
std::optional<std::u16string> firstHeadingText(std::u16string_view body) {
  for (std::size_t at = body.find(u"<h"); at != std::u16string_view::npos; at = body.find(u"<h", at + 2)) {
    if (at + 3 >= body.size() || body[at + 2] < u'1' || body[at + 2] > u'6' ||
        (body[at + 3] != u'>' && body[at + 3] != u' '))
      continue;
    const std::u16string close = std::u16string(u"</h") + body[at + 2] + u">";
    const std::size_t start = body.find(u'>', at), end = body.find(close, at);
    if (start == std::u16string_view::npos || end == std::u16string_view::npos) return std::nullopt;
    std::u16string plain;
    for (std::size_t i = start + 1; i < end;) {
      const std::size_t tag = std::min(body.find(u'<', i), end);
      appendUnescaped(plain, body.substr(i, tag - i));
      const std::size_t tagEnd = body.find(u'>', tag);
      i = tag == end || tagEnd == std::u16string_view::npos ? end : tagEnd + 1;
    }
    std::u16string text;
    for (char16_t c : plain) {
      const bool space = c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
      if (space && (text.empty() || text.back() == u' ')) continue;
      text += space ? u' ' : c;
    }
    while (!text.empty() && text.back() == u' ') text.pop_back();
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// The first line after a front matter block at the very start ("---" up to "---" or "..."), or 0.
std::size_t afterFrontMatter(MarkdownRenderer::Lines lines) {
  if (lines.empty() || trimmedEnd(lines[0]) != u"---") return 0;
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (const auto line = trimmedEnd(lines[k]); line == u"---" || line == u"...") return k + 1;
  return 0;
}

bool isSetextUnderline(std::u16string_view line) {
  const auto trimmed = text::trim(line);
  return (!trimmed.empty() && text::consistsOnlyOf(trimmed, u'=')) ||
         (trimmed.size() >= 2 && text::consistsOnlyOf(trimmed, u'-'));
}

// `title` wrapped, at most `most` lines of it; a cut title's last line ends in an ellipsis.
std::vector<std::u16string> titleLines(std::u16string_view title, std::size_t columns, std::size_t most) {
  std::vector<std::u16string> lines = wrapLine(title, columns);
  if (lines.size() <= most) return lines;
  lines.resize(most);
  if (most == 0) return lines;
  std::u16string& last = lines.back();
  std::vector<std::u16string_view> characters = text::characters(last);
  std::size_t width = 0;
  for (const auto character : characters) width += columnsOf(character);
  std::u16string kept;
  while (!characters.empty() && (width + 1 > columns || characters.back() == u" ")) {
    width -= columnsOf(characters.back());
    characters.pop_back();
  }
  for (const auto character : characters) kept += character;
  last = kept + u"\u2026";
  return lines;
}

}  // namespace

ThumbnailLayout thumbnailLayout(double maximumWidth, double maximumHeight, const PreviewStyle& style) {
  ThumbnailLayout layout;
  layout.font = style.font;
  if (!std::isfinite(maximumWidth) || !std::isfinite(maximumHeight) || maximumWidth <= 0 || maximumHeight <= 0)
    return layout;
  if (maximumWidth / maximumHeight > kThumbnailSheetAspect) {
    layout.height = maximumHeight;
    layout.width = maximumHeight * kThumbnailSheetAspect;
  } else {
    layout.width = maximumWidth;
    layout.height = maximumWidth / kThumbnailSheetAspect;
  }
  layout.scale = layout.width / kThumbnailSheetWidth;
  const double size = chosenTextSize(style.size).value_or(16);
  const double textWidth = kThumbnailSheetWidth - 2 * kSheetMargin;
  layout.columns = columnsFor(textWidth, kCharacterEms * size);
  layout.titleColumns = columnsFor(textWidth, kTitleCharacterEms * kTitleEms * size);
  layout.margin = kSheetMargin * layout.scale;
  layout.titleSize = kTitleEms * size * layout.scale;
  layout.titleLineHeight = kTitleLineEms * layout.titleSize;
  layout.titleGap = kTitleGapEms * size * layout.scale;
  layout.textSize = size * layout.scale;
  layout.lineHeight = kLineEms * layout.textSize;
  return layout;
}

std::vector<std::u16string> wrapLine(std::u16string_view line, std::size_t columns) {
  columns = std::max<std::size_t>(columns, 1);
  const std::vector<std::u16string_view> characters = text::characters(line);
  const std::size_t count = characters.size();
  std::vector<std::u16string> out;
  auto emit = [&](std::size_t from, std::size_t to) {
    std::u16string piece;
    for (std::size_t k = from; k < to; ++k) piece += characters[k];
    out.emplace_back(trimmedEnd(piece));
  };
  for (std::size_t start = 0;;) {
    if (!out.empty())
      while (start < count && characters[start] == u" ") ++start;
    if (start >= count) break;
    // As many characters as fit, and the last space after a word among them: where to break.
    std::size_t end = start, width = 0, breakAt = 0;
    while (end < count && width + columnsOf(characters[end]) <= columns) {
      if (characters[end] == u" " && end > start && characters[end - 1] != u" ") breakAt = end;
      width += columnsOf(characters[end++]);
    }
    if (end == count) {
      emit(start, end);
      break;
    }
    if (characters[end] != u" " && breakAt > start) end = breakAt;  // the word that does not fit moves on
    if (end == start) ++end;                                        // a character wider than the whole line
    emit(start, end);
    start = end;
  }
  if (out.empty()) out.emplace_back();
  return out;
}

ThumbnailText thumbnailText(std::string_view bytes, std::string_view path, Dialect dialect,
                            const ThumbnailLayout& layout) {
  ThumbnailText thumbnail;
  const MarkdownRenderer::LineBuffer buffer = documentLines(bytes);
  const MarkdownRenderer::Lines lines = buffer.lines();
  // A front matter block is no part of the text: the Tolvu dialect would read "---" below its
  // last line as a heading's underline.
  std::size_t k = afterFrontMatter(lines);
  RenderOptions options;
  options.dialect = dialect;
  const std::optional<std::u16string> heading = firstHeadingText(renderBody(lines.subspan(k), options));
  const std::u16string title = heading ? *heading : text::decodeUtf8(documentName(path));
  thumbnail.title = text::toUtf8(title);
  if (layout.empty()) return thumbnail;

  const double textHeight = layout.height - 2 * layout.margin;
  const auto fitting = [](double room, double each) {
    return room <= 0 || each <= 0 ? std::size_t{0} : static_cast<std::size_t>(std::floor(room / each + 1e-9));
  };
  for (auto& line : titleLines(title, layout.titleColumns,
                               std::min(kThumbnailTitleLines, fitting(textHeight, layout.titleLineHeight))))
    thumbnail.titleLines.push_back(text::toUtf8(line));
  const std::size_t most =
      fitting(textHeight - static_cast<double>(thumbnail.titleLines.size()) * layout.titleLineHeight - layout.titleGap,
              layout.lineHeight);

  while (k < lines.size() && MarkdownRenderer::isBlankLine(lines[k])) ++k;
  // The title's own heading, when the document opens with it, is already on the sheet.
  if (heading && k < lines.size()) {
    if (MarkdownRenderer::heading(text::trim(lines[k]))) ++k;
    else if (k + 1 < lines.size() && !MarkdownRenderer::isBlankLine(lines[k]) && isSetextUnderline(lines[k + 1]))
      k += 2;
  }
  bool blankBefore = true;  // no blank line opens the text
  for (; k < lines.size() && thumbnail.lines.size() < most; ++k) {
    if (MarkdownRenderer::isBlankLine(lines[k])) {
      if (!blankBefore) thumbnail.lines.emplace_back();
      blankBefore = true;
      continue;
    }
    blankBefore = false;
    for (const auto& piece : wrapLine(trimmedEnd(lines[k]), layout.columns)) {
      if (thumbnail.lines.size() == most) break;
      thumbnail.lines.push_back(text::toUtf8(piece));
    }
  }
  while (!thumbnail.lines.empty() && thumbnail.lines.back().empty()) thumbnail.lines.pop_back();
  return thumbnail;
}

ThumbnailColours thumbnailColours(bool dark) {
  // --bg, --fg and --border of the page's light and dark schemes.
  return dark ? ThumbnailColours{0x1e1e1e, 0xe6e6eb, 0x38383c} : ThumbnailColours{0xffffff, 0x1d1d1f, 0xe3e3e8};
}

}  // namespace tolvu
