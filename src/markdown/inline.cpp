// The inline renderer: one line of text to HTML through a fixed sequence of pattern passes.
//
// Constructs found by the early passes are rendered at once and hidden behind placeholders
// (U+001A, the fragment's number, U+001A), so the escaping and the emphasis passes that follow
// cannot touch them; two restoring passes put the fragments back at the end.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/css_color.h"
#include "markdown/renderer.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace MarkdownRenderer {
namespace {

using Groups = std::vector<std::u16string_view>;

constexpr char16_t kMarker = u'\u001A';

// The patterns of the passes, in the order the passes run.
constexpr std::u16string_view kCodeSpan = uR"re((`+)(.+?)\1)re";
constexpr std::u16string_view kBackslashEscape = uR"re(\\([\\`*_{}\[\]()#+\-.!|~<>$]))re";
constexpr std::u16string_view kDisplayMath = uR"re(\$\$(.+?)\$\$)re";
constexpr std::u16string_view kInlineMath = uR"re((?<![\\$\w])\$(?=\S)([^$\n]+?)(?<=\S)\$(?![\w$]))re";
constexpr std::u16string_view kAutolink = uR"re(<(https?://[^>\s]+)>)re";
constexpr std::u16string_view kImage = uR"re(!\[([^\]]*)\]\(\s*<?([^)\s>]+)>?(?:\s+"([^"]*)")?\s*\))re";
constexpr std::u16string_view kLink = uR"re(\[([^\]]+)\]\(\s*<?([^)\s>]+)>?(?:\s+"([^"]*)")?\s*\))re";
constexpr std::u16string_view kBareAddress = uR"re((?<![\w"=/])(https?://[^\s<]+[^\s<.,:;"')\]]))re";
constexpr std::u16string_view kStrong = uR"re((\*\*|__)(?=\S)(.+?)(?<=\S)\1)re";
constexpr std::u16string_view kEmphasisAsterisk = uR"re((?<![\*\w])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\*\w]))re";
constexpr std::u16string_view kEmphasisUnderscore = uR"re((?<![\w_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\w_]))re";
constexpr std::u16string_view kStrikethrough = uR"re(~~(?=\S)(.+?)(?<=\S)~~)re";
constexpr std::u16string_view kPlaceholder = u"\u001A(\\d+)\u001A";

// Taken from the shared cache once, so a line costs no lock.
struct Patterns {
  const text::Regex& codeSpan = cachedRegex(kCodeSpan);
  const text::Regex& backslashEscape = cachedRegex(kBackslashEscape);
  const text::Regex& displayMath = cachedRegex(kDisplayMath);
  const text::Regex& inlineMath = cachedRegex(kInlineMath);
  const text::Regex& autolink = cachedRegex(kAutolink);
  const text::Regex& image = cachedRegex(kImage);
  const text::Regex& link = cachedRegex(kLink);
  const text::Regex& bareAddress = cachedRegex(kBareAddress);
  const text::Regex& strong = cachedRegex(kStrong);
  const text::Regex& emphasisAsterisk = cachedRegex(kEmphasisAsterisk);
  const text::Regex& emphasisUnderscore = cachedRegex(kEmphasisUnderscore);
  const text::Regex& strikethrough = cachedRegex(kStrikethrough);
  const text::Regex& placeholder = cachedRegex(kPlaceholder);
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Which passes can match at all. A pass is skipped only when its pattern cannot match without a
// character (or pair) the line lacks. The flags are taken from the input once: every replacement
// before the escaping puts a placeholder (U+001A and digits) where text was, so no pair of these
// characters can become adjacent later, and the escaping adds only "&", ";" and letters.
struct Triggers {
  bool backtick = false, backslash = false, dollar = false, doubleDollar = false;
  bool lessThan = false, schemeSeparator = false, imageOpening = false, bracket = false, linkMiddle = false;
  bool asterisk = false, doubleAsterisk = false, underscore = false, doubleUnderscore = false;
  bool doubleTilde = false;
};

Triggers triggersOf(std::u16string_view text) {
  Triggers found;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t next = i + 1 < n ? text[i + 1] : u'\0';
    switch (text[i]) {
      case u'`': found.backtick = true; break;
      case u'\\': found.backslash = true; break;
      case u'$':
        found.dollar = true;
        found.doubleDollar = found.doubleDollar || next == u'$';
        break;
      case u'<': found.lessThan = true; break;
      case u':':
        found.schemeSeparator = found.schemeSeparator || (next == u'/' && i + 2 < n && text[i + 2] == u'/');
        break;
      case u'!': found.imageOpening = found.imageOpening || next == u'['; break;
      case u'[': found.bracket = true; break;
      case u']': found.linkMiddle = found.linkMiddle || next == u'('; break;
      case u'*':
        found.asterisk = true;
        found.doubleAsterisk = found.doubleAsterisk || next == u'*';
        break;
      case u'_':
        found.underscore = true;
        found.doubleUnderscore = found.doubleUnderscore || next == u'_';
        break;
      case u'~': found.doubleTilde = found.doubleTilde || next == u'~'; break;
      default: break;
    }
  }
  return found;
}

Triggers everyPass() {
  Triggers all;
  for (bool* flag : {&all.backtick, &all.backslash, &all.dollar, &all.doubleDollar, &all.lessThan,
                     &all.schemeSeparator, &all.imageOpening, &all.bracket, &all.linkMiddle, &all.asterisk,
                     &all.doubleAsterisk, &all.underscore, &all.doubleUnderscore, &all.doubleTilde})
    *flag = true;
  return all;
}

// The number and length of the placeholder at `text[at]`, which holds U+001A; nullopt when the
// characters there are not U+001A, ASCII digits and U+001A.
struct PlaceholderAt {
  std::size_t number = 0;
  std::size_t length = 0;
};

std::optional<PlaceholderAt> placeholderAt(std::u16string_view text, std::size_t at) {
  constexpr std::size_t kMaxDigits = 18;  // more than any fragment list holds, and no overflow
  std::size_t i = at + 1;
  std::size_t number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - at <= kMaxDigits) {
    number = number * 10 + static_cast<std::size_t>(text[i] - u'0');
    ++i;
  }
  if (i == at + 1 || i >= text.size() || text[i] != kMarker) return std::nullopt;
  return PlaceholderAt{number, i + 1 - at};
}

// The entity of the shared escaping at `text[at]` ("&" there) and the character it stands for.
std::optional<std::pair<std::size_t, char16_t>> entityAt(std::u16string_view text, std::size_t at) {
  static constexpr std::array<std::pair<std::u16string_view, char16_t>, 4> kEntities{
      {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}}};
  const std::u16string_view rest = text.substr(at);
  for (const auto& [entity, character] : kEntities)
    if (rest.starts_with(entity)) return std::pair{entity.size(), character};
  return std::nullopt;
}

// An address is kept out of the page when a browser would read it as one of these schemes. The
// comparison works as address parsing does: leading controls and spaces skipped, ASCII tab, line
// feed and carriage return ignored anywhere, letters compared without case.
bool isScriptAddress(std::u16string_view address, bool image) {
  std::size_t i = 0;
  while (i < address.size() && (address[i] <= u' ' || (address[i] >= u'\u007F' && address[i] <= u'\u009F'))) ++i;
  // Enough for "data:", the longest media type that images may keep, and the character after it.
  constexpr std::size_t kEnough = std::u16string_view(u"data:image/jpeg,").size();
  std::u16string head;
  for (; i < address.size() && head.size() < kEnough; ++i) {
    const char16_t c = address[i];
    if (c == u'\t' || c == u'\n' || c == u'\r') continue;
    head.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c);
  }
  const std::u16string_view scheme(head);
  if (scheme.starts_with(u"javascript:") || scheme.starts_with(u"vbscript:")) return true;
  if (!scheme.starts_with(u"data:")) return false;
  if (!image) return true;
  // An image element cannot run these, so images keep them; any other data address is refused.
  for (const std::u16string_view type : {u"image/png", u"image/gif", u"image/jpeg", u"image/webp"}) {
    const std::u16string_view rest = scheme.substr(5);
    if (rest.starts_with(type) &&
        (rest.size() == type.size() || rest[type.size()] == u';' || rest[type.size()] == u','))
      return false;
  }
  return true;
}

// One call of the renderer: the fragment list and the flag that asks for source annotation.
class InlineRenderer {
 public:
  explicit InlineRenderer(bool annotate) : annotate_(annotate) {}

  std::u16string render(std::u16string line, const Triggers& triggers);

 private:
  // Appends `html` to the fragments and returns the placeholder that stands for it.
  std::u16string stash(std::u16string html) {
    std::u16string placeholder(1, kMarker);
    text::appendDecimal(placeholder, static_cast<std::int64_t>(fragments_.size()));
    placeholder.push_back(kMarker);
    nested_ = nested_ || html.find(kMarker) != std::u16string::npos;
    fragments_.push_back(std::move(html));
    return placeholder;
  }

  // ` data-md="…" contenteditable="false"` for the source of an atomic construct, or nothing.
  void appendAtom(std::u16string& out, std::u16string_view source) const {
    if (!annotate_) return;
    out += u" data-md=\"";
    appendAttributeValue(out, source);
    out += u"\" contenteditable=\"false\"";
  }

  // An attribute value made from a group: each placeholder becomes its fragment's plain text, so
  // no markup (and no double quote) can reach the attribute, and the result is escaped.
  void appendAttributeValue(std::u16string& out, std::u16string_view group) const {
    text::appendEscaped(out, plainText(group));
  }

  // An address attribute: like any attribute value, but empty when it would run a script.
  void appendAddress(std::u16string& out, std::u16string_view group, bool image) const {
    const std::u16string address = plainText(group);
    if (!isScriptAddress(address, image)) text::appendEscaped(out, address);
  }

  // Source text with its placeholders replaced by the plain text of their fragments.
  std::u16string plainText(std::u16string_view group) const {
    std::u16string out;
    out.reserve(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto placeholder = group[i] == kMarker ? placeholderAt(group, i) : std::nullopt;
      if (placeholder && placeholder->number < fragments_.size()) {
        appendFragmentText(out, placeholder->number);
        i += placeholder->length - 1;
      } else {
        out.push_back(group[i]);
      }
    }
    return out;
  }

  // The fragment's HTML without its tags, its entities decoded and its own placeholders resolved
  // alike. A fragment only holds placeholders of fragments made before it, so this ends.
  void appendFragmentText(std::u16string& out, std::size_t number) const {
    const std::u16string_view html = fragments_[number];
    for (std::size_t i = 0; i < html.size(); ++i) {
      const char16_t c = html[i];
      if (c == u'<') {
        const std::size_t end = html.find(u'>', i);
        if (end == std::u16string_view::npos) break;
        i = end;
      } else if (c == u'&') {
        const auto entity = entityAt(html, i);
        out.push_back(entity ? entity->second : c);
        if (entity) i += entity->first - 1;
      } else if (const auto placeholder = c == kMarker ? placeholderAt(html, i) : std::nullopt;
                 placeholder && placeholder->number < number) {
        appendFragmentText(out, placeholder->number);
        i += placeholder->length - 1;
      } else {
        out.push_back(c);
      }
    }
  }

  std::u16string codeSpan(const Groups& groups);
  std::u16string math(const Groups& groups, std::u16string_view className);
  std::u16string address(const Groups& groups);
  std::u16string image(const Groups& groups);
  std::u16string link(const Groups& groups);
  std::u16string restore(const Groups& groups) const;

  bool annotate_;
  std::vector<std::u16string> fragments_;
  bool nested_ = false;  // some fragment holds a placeholder, so a second restoring pass has work
};

std::u16string InlineRenderer::codeSpan(const Groups& groups) {
  const std::u16string_view content = text::trim(groups[2]);
  std::u16string html;
  if (const auto colour = CSSColor::parse(content)) {
    html = u"<code class=\"color-code\"><span class=\"color-dot\" style=\"background:";
    html += colour->css();
    html += u"\"></span>";
  } else {
    html = u"<code>";
  }
  text::appendEscaped(html, content);
  html += u"</code>";
  return stash(std::move(html));
}

std::u16string InlineRenderer::math(const Groups& groups, std::u16string_view className) {
  std::u16string html = u"<span class=\"";
  html += className;
  html += u"\"";
  appendAtom(html, groups[0]);
  html += u">";
  text::appendEscaped(html, groups[1]);
  html += u"</span>";
  return stash(std::move(html));
}

// Autolinks and bare addresses. Their patterns start with "http://" or "https://" written out,
// so the address cannot carry another scheme and needs no script check.
std::u16string InlineRenderer::address(const Groups& groups) {
  std::u16string html = u"<a href=\"";
  appendAttributeValue(html, groups[1]);
  html += u"\"";
  appendAtom(html, groups[0]);
  html += u">";
  text::appendEscaped(html, groups[1]);
  html += u"</a>";
  return stash(std::move(html));
}

std::u16string InlineRenderer::image(const Groups& groups) {
  std::u16string html = u"<img src=\"";
  appendAddress(html, groups[2], true);
  html += u"\" alt=\"";
  appendAttributeValue(html, groups[1]);
  html += u"\"";
  if (!groups[3].empty()) {
    html += u" title=\"";
    appendAttributeValue(html, groups[3]);
    html += u"\"";
  }
  appendAtom(html, groups[0]);
  html += u">";
  return stash(std::move(html));
}

// The link text stays in the line, so the escaping and the emphasis passes still render it.
std::u16string InlineRenderer::link(const Groups& groups) {
  std::u16string opening = u"<a href=\"";
  appendAddress(opening, groups[2], false);
  opening += u"\"";
  if (!groups[3].empty()) {
    opening += u" title=\"";
    appendAttributeValue(opening, groups[3]);
    opening += u"\"";
  }
  opening += u">";
  std::u16string out = stash(std::move(opening));
  out += groups[1];
  out += stash(u"</a>");
  return out;
}

// A number that cannot be read counts as 0; one beyond the list stays as it is. Neither can come
// from the source, whose U+001A characters are replaced before the passes.
std::u16string InlineRenderer::restore(const Groups& groups) const {
  const std::int64_t number = text::parseInteger(groups[1]).value_or(0);
  if (number < 0 || static_cast<std::uint64_t>(number) >= fragments_.size()) return std::u16string(groups[0]);
  return fragments_[static_cast<std::size_t>(number)];
}

std::u16string InlineRenderer::render(std::u16string line, const Triggers& has) {
  const Patterns& p = patterns();
  auto pass = [&line](bool canMatch, const text::Regex& regex, const Transform& transform) {
    if (canMatch) line = replace(line, regex, transform);
  };
  auto wrap = [](std::u16string_view open, std::u16string_view close, std::size_t group) {
    return [=](const Groups& groups) {
      std::u16string out(open);
      out += groups[group];
      out += close;
      return out;
    };
  };

  pass(has.backtick, p.codeSpan, [this](const Groups& g) { return codeSpan(g); });
  pass(has.backslash, p.backslashEscape, [this](const Groups& g) { return stash(text::escaped(g[1])); });
  pass(has.doubleDollar, p.displayMath, [this](const Groups& g) { return math(g, u"math-display"); });
  pass(has.dollar, p.inlineMath, [this](const Groups& g) { return math(g, u"math-inline"); });
  pass(has.lessThan && has.schemeSeparator, p.autolink, [this](const Groups& g) { return address(g); });
  pass(has.imageOpening && has.linkMiddle, p.image, [this](const Groups& g) { return image(g); });
  pass(has.bracket && has.linkMiddle, p.link, [this](const Groups& g) { return link(g); });
  pass(has.schemeSeparator, p.bareAddress, [this](const Groups& g) { return address(g); });
  line = text::escaped(line);
  pass(has.doubleAsterisk || has.doubleUnderscore, p.strong, wrap(u"<strong>", u"</strong>", 2));
  pass(has.asterisk, p.emphasisAsterisk, wrap(u"<em>", u"</em>", 1));
  pass(has.underscore, p.emphasisUnderscore, wrap(u"<em>", u"</em>", 1));
  pass(has.doubleTilde, p.strikethrough, wrap(u"<del>", u"</del>", 1));
  // Twice, because a fragment may hold placeholders of its own; deeper nesting stays unrestored.
  const auto restoring = [this](const Groups& g) { return restore(g); };
  pass(!fragments_.empty(), p.placeholder, restoring);
  pass(nested_, p.placeholder, restoring);
  return line;
}

// Only the renderer's own placeholders may be restored: a U+001A in the source becomes U+FFFD, so
// no written run can stand for a fragment (two restoring passes would multiply such runs).
std::u16string withoutMarkers(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == kMarker) c = u'\uFFFD';
  return out;
}

}  // namespace

std::u16string renderInline(std::u16string_view text, bool annotate) {
  std::u16string source = withoutMarkers(text);
  const Triggers triggers = triggersOf(source);
  return InlineRenderer(annotate).render(std::move(source), triggers);
}

std::u16string renderInlineEveryPass(std::u16string_view text, bool annotate) {
  return InlineRenderer(annotate).render(withoutMarkers(text), everyPass());
}

}  // namespace MarkdownRenderer
