/*
 * Orders a folder's entries, reads titles and dialect hints out of Markdown, and builds the HTML
 * navigation around a page. Document bytes go through linesOf and lineKinds, so that front matter
 * and fenced code are known before single lines are tested. navigationFrame turns a FolderView and
 * a NavPage into a style, a top and a bottom, which framedPage then inserts into a finished page.
 * Lists and the pager follow the order of the entries they are given, so sorting comes first. The
 * functions keep no state between calls.
 */
#include "tree/nav.h"

#include <algorithm>

#include "preview/page.h"
#include "text/html.h"
#include "text/utf.h"
#include "tree/names.h"

namespace tolvu {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Escaping works on UTF-16, so the bytes are decoded and encoded again; ill-formed ones, which
// file names may hold, come out as U+FFFD.
std::string escapedHtml(std::string_view utf8) { return text::toUtf8(text::escaped(text::decodeUtf8(utf8))); }

// -1, 0 or 1 as `a` comes before, with or after `b` in natural order, case and byte order aside.
int naturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Runs of digits are compared as numbers without converting them, so no length can overflow:
    // in "file2" and "file10" the runs have 1 and 2 digits, and "file2" comes first.
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Leading zeros do not count; then the longer run of digits is the larger number.
      std::size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      if (endA - startA != endB - startB) return endA - startA < endB - startB ? -1 : 1;
      // With equal lengths and no leading zeros, the order of the digits as text is the order of
      // the numbers. Equal numbers go on with what follows them, so "a07" and "a7" give 0.
      if (const int order = a.substr(startA, endA - startA).compare(b.substr(startB, endB - startB)); order != 0)
        return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    const char x = lowerAscii(a[i]), y = lowerAscii(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A line without the up to three spaces that leave it a block's start; nullopt when indented as code.
std::optional<std::string_view> unindented(std::string_view line) {
  // A tab straight after the spaces also counts as code indentation. A blank line of four spaces
  // gives nullopt too, so callers must not take that to mean there is text.
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces > 3 || (spaces < line.size() && line[spaces] == '\t')) return std::nullopt;
  return line.substr(spaces);
}

// The lines of `bytes`, each without its line end.
std::vector<std::string_view> linesOf(std::string_view bytes) {
  // The views point into `bytes`, which must outlive them. A final line end adds no empty line:
  // "a\n" gives one line, and empty input gives none.
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// The fence a line opens or closes: its character and length; 0 when it is none.
std::pair<char, std::size_t> fenceOf(std::string_view line) {
  // "```cpp" gives the mark ` and 3; what follows the marks is not looked at here, so lineKinds
  // checks it when it looks for a closing fence.
  const auto start = unindented(line);
  if (!start || start->empty() || (start->front() != '`' && start->front() != '~')) return {0, 0};
  const char mark = start->front();
  std::size_t length = 0;
  while (length < start->size() && (*start)[length] == mark) ++length;
  if (length < 3) return {0, 0};
  return {mark, length};
}

// Which lines are in fenced code, and where front matter ends (the first line after it).
struct LineKinds {
  std::vector<bool> code;
  std::size_t bodyStart = 0;
};

LineKinds lineKinds(const std::vector<std::string_view>& lines) {
  LineKinds kinds;
  kinds.code.assign(lines.size(), false);
  // Front matter counts only when the very first line is "---" and a later one closes it. Without
  // a closing line bodyStart stays 0 and the whole text is body.
  if (!lines.empty() && trimmed(lines[0]) == "---")
    for (std::size_t k = 1; k < lines.size(); ++k)
      if (const auto line = trimmed(lines[k]); line == "---" || line == "...") {
        kinds.bodyStart = k + 1;
        break;
      }
  std::pair<char, std::size_t> open{0, 0};
  for (std::size_t k = kinds.bodyStart; k < lines.size(); ++k) {
    const auto fence = fenceOf(lines[k]);
    // The fence lines themselves are marked as code as well. A fence closes only with the same
    // character, at least as many marks and nothing after them: "```" inside a "````" block stays
    // code. One that is never closed runs to the end.
    if (open.first) {
      kinds.code[k] = true;
      if (fence.first == open.first && fence.second >= open.second &&
          trimmed(unindented(lines[k]).value_or("").substr(fence.second)).empty())
        open = {0, 0};
    } else if (fence.first) {
      kinds.code[k] = true;
      open = fence;
    }
  }
  return kinds;
}

// A heading's text as a title: link and image addresses, emphasis and code marks, backslashes of
// escapes and tags left out, spaces collapsed, at most 200 bytes (whole characters).
std::string plainTitle(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escaped mark is copied here before the tests below can drop it, so \* leaves a star.
    // Before a letter or digit the backslash is ordinary text and stays.
    if (c == '\\' && i + 1 < text.size() && !isAsciiLetter(text[i + 1]) && !isDigit(text[i + 1])) {
      out += text[++i];
      continue;
    }
    if (c == '*' || c == '`') continue;
    if (c == '!' && i + 1 < text.size() && text[i + 1] == '[') continue;
    if (c == '[') continue;
    // For "[Guide](a.md)" the opening bracket is dropped, "Guide" is copied, and from "](" the
    // scan jumps to the ")". A "]" without an address after it is just dropped.
    if (c == ']' && i + 1 < text.size() && text[i + 1] == '(') {
      const auto close = text.find(')', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == ']') continue;
    // Only a "<" that can start a tag or comment and has a ">" later is skipped; the one in "a <
    // b" is kept.
    if (c == '<') {
      const auto close = text.find('>', i);
      if (close != std::string_view::npos && i + 1 < text.size() &&
          (isAsciiLetter(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!')) {
        i = close;
        continue;
      }
    }
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > 200) {
    // out[cut] is the first byte to go. While it is a continuation byte the cut would split a
    // character, so it moves back to that character's first byte. The ellipsis is added after the
    // cut.
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

// The text of an ATX heading line, or nullopt.
std::optional<std::string_view> atxHeading(std::string_view line) {
  const auto start = unindented(line);
  if (!start) return std::nullopt;
  std::size_t level = 0;
  while (level < start->size() && (*start)[level] == '#') ++level;
  // Seven marks or more are no heading, nor is "#tag", which lacks the space; marks with nothing
  // after them are an empty heading.
  if (level == 0 || level > 6 || (level < start->size() && (*start)[level] != ' ' && (*start)[level] != '\t'))
    return std::nullopt;
  std::string_view text = trimmed(start->substr(level));
  // A closing run of "#" goes, when a space stands before it (or it is all there is).
  std::size_t hashes = text.size();
  while (hashes > 0 && text[hashes - 1] == '#') --hashes;
  // "## Title ##" gives "Title", while "# C#" keeps its last mark because no space stands before
  // it. The result may be empty, which is still a heading and not nullopt.
  if (hashes == 0) return std::string_view();
  if (hashes < text.size() && (text[hashes - 1] == ' ' || text[hashes - 1] == '\t'))
    text = trimmed(text.substr(0, hashes));
  return text;
}

bool isSetextUnderline(std::string_view line) {
  const auto start = unindented(line);
  if (!start) return false;
  // The marks must all be the same and unbroken, so "- - -" and "=-=" are none. "---" may also be
  // a rule, which the caller tells apart by the line above.
  const std::string_view marks = trimmed(*start);
  return !marks.empty() && (marks.front() == '=' || marks.front() == '-') &&
         marks.find_first_not_of(marks.front()) == std::string_view::npos;
}

// Raw HTML's start in `text`: "<!--", or "<" and a tag's name (or "/" and one) then a space, "/" or
// ">"; addresses in angle brackets ("<https://...>", "<a@b.c>") are none.
bool holdsHtml(std::string_view text) {
  bool inCode = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each backtick flips the state, so tags in code spans on this line do not count. The state
    // starts anew with each call.
    if (text[i] == '`') inCode = !inCode;
    if (inCode || text[i] != '<' || (i > 0 && text[i - 1] == '\\')) continue;
    if (text.substr(i).starts_with("<!--")) return true;
    std::size_t k = i + 1;
    if (k < text.size() && text[k] == '/') ++k;
    if (k >= text.size() || !isAsciiLetter(text[k])) continue;
    while (k < text.size() && (isAsciiLetter(text[k]) || isDigit(text[k]) || text[k] == '-')) ++k;
    if (k == text.size() || text[k] == ' ' || text[k] == '\t' || text[k] == '>' || text[k] == '/') return true;
  }
  return false;
}

// "[label]: destination" (not a footnote's "[^1]:").
bool isReferenceDefinition(std::string_view line) {
  const auto start = unindented(line);
  if (!start || !start->starts_with('[') || start->starts_with("[^")) return false;
  const auto close = start->find("]:");
  // "]:" at index 1 would be an empty label. A second "[" in the label or nothing after the colon
  // also rules the line out.
  return close != std::string_view::npos && close > 1 &&
         start->substr(1, close - 1).find('[') == std::string_view::npos && !trimmed(start->substr(close + 2)).empty();
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  // Names that natural order holds equal, such as "A.md" and "a.md", are told apart by their
  // bytes, so sorting gives the same order whatever order they came in.
  if (const int order = naturalCompare(a, b); order != 0) return order < 0;
  return a < b;
}

void sortEntries(std::vector<IndexEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    const bool pageA = !a.folder && isMarkdownName(a.name), pageB = !b.folder && isMarkdownName(b.name);
    // Folders come first, then Markdown pages, then other files; names decide only within a group.
    const int rankA = a.folder ? 0 : pageA ? 1 : 2, rankB = b.folder ? 0 : pageB ? 1 : 2;
    if (rankA != rankB) return rankA < rankB;
    return naturalLess(a.name, b.name);
  });
}

std::optional<std::size_t> folderReadme(const std::vector<IndexEntry>& entries) {
  // A lower rank wins and -1 is no candidate. Rank 4 takes other spellings such as "ReadMe.md";
  // "index.md" counts only in exactly this form.
  const auto rank = [](const IndexEntry& entry) -> int {
    if (entry.folder || !isMarkdownName(entry.name)) return -1;
    if (entry.name == "index.md") return 0;
    if (entry.name == "README.md") return 1;
    if (entry.name == "readme.md") return 2;
    if (entry.name == "README.markdown") return 3;
    std::string lower(documentName(entry.name));
    for (char& c : lower) c = lowerAscii(c);
    return lower == "readme" ? 4 : -1;
  };
  std::optional<std::size_t> chosen;
  // Only a strictly lower rank replaces the choice, so of two entries with the same rank the
  // earlier one stays.
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (const int r = rank(entries[k]); r >= 0 && (!chosen || r < rank(entries[*chosen]))) chosen = k;
  return chosen;
}

std::string documentTitle(std::string_view bytes) {
  // A title that starts beyond the first kTitleBytes bytes is not found, which bounds the work for
  // a large document.
  bytes = bytes.substr(0, kTitleBytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::vector<std::string_view> lines = linesOf(bytes);
  const LineKinds kinds = lineKinds(lines);
  for (std::size_t k = kinds.bodyStart; k < lines.size(); ++k) {
    if (kinds.code[k]) continue;
    if (const auto heading = atxHeading(lines[k])) {
      // A heading that leaves no text, such as one holding only an image without a description, is
      // passed over and the search goes on.
      if (std::string title = plainTitle(*heading); !title.empty()) return title;
      continue;
    }
    // A line of text underlined: not after a blank line, not a rule under nothing.
    if (k + 1 < lines.size() && !kinds.code[k + 1] && isSetextUnderline(lines[k + 1]) && !trimmed(lines[k]).empty() &&
        unindented(lines[k]) && !isSetextUnderline(lines[k]))
      if (std::string title = plainTitle(trimmed(lines[k])); !title.empty()) return title;
    // An HTML heading on a line of its own, as READMEs written for GitHub often open.
    if (const auto start = unindented(lines[k]);
        start && start->size() > 3 && start->starts_with("<h") && start->at(2) >= '1' && start->at(2) <= '6')
      if (std::string title = plainTitle(*start); !title.empty()) return title;
  }
  return {};
}

bool readsBetterAsGithub(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::vector<std::string_view> lines = linesOf(bytes);
  const LineKinds kinds = lineKinds(lines);
  // Closed front matter alone decides it. Past this point bodyStart is 0, so the loop covers all
  // lines.
  if (kinds.bodyStart > 0) return true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (kinds.code[k]) continue;
    const auto start = unindented(lines[k]);
    // Lines indented as code are left out, like those in fences, so HTML shown as an example does
    // not count.
    if (!start) continue;
    if (holdsHtml(*start) || isReferenceDefinition(lines[k])) return true;
  }
  return false;
}

// Gives the address with the query added, or nullopt when it should stay as it is. The query comes
// without its "?" and goes before the fragment: "guide.md#top" with "q=1" becomes
// "guide.md?q=1#top".
std::optional<std::string> withCarriedQuery(std::string_view address, std::string_view query) {
  if (query.empty()) return std::nullopt;
  const std::size_t hash = std::min(address.find('#'), address.size());
  const std::string_view path = address.substr(0, hash), fragment = address.substr(hash);
  // Left alone are addresses within the same page ("#top"), with a query of their own, or on
  // another host ("//host/x"). Browsers read a backslash as a slash, so one of those is refused
  // too.
  if (path.empty() || path.find('?') != std::string_view::npos || path.starts_with("//") ||
      path.find('\\') != std::string_view::npos)
    return std::nullopt;
  // A colon before the first slash ends a scheme, as in "mailto:x". With no slash at all find
  // gives npos, so "a:b.md" is refused, while "a/b:c.md" passes.
  if (const auto colon = path.find(':'); colon != std::string_view::npos && colon < path.find('/')) return std::nullopt;
  const auto decoded = percentDecoded(path);
  if (!decoded) return std::nullopt;
  const auto slash = decoded->rfind('/');
  // The name is tested decoded, so "a%2Emd" counts as Markdown, but the result keeps the address
  // as it was written. An empty last part, "." or ".." means a folder.
  const std::string_view last = std::string_view(*decoded).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!last.empty() && last != "." && last != ".." && !isMarkdownName(last)) return std::nullopt;
  std::string out(path);
  out.append("?").append(query).append(fragment);
  return out;
}

namespace {

// Only served pages carry the query along; links between written files never have one.
std::string queryText(const FolderView& folder) {
  return folder.links == IndexLinks::served && !folder.query.empty() ? "?" + folder.query : std::string();
}

// The address of the folder `up` levels above the one the page lies in (0: that folder itself).
std::string folderHref(const FolderView& folder, std::size_t up) {
  std::string out;
  for (std::size_t k = 0; k < up; ++k) out += "../";
  // Two levels up gives "../../index.html" for written pages and "../../" with the query for
  // served ones. Zero levels need "./", since an empty address would mean the page itself.
  if (folder.links == IndexLinks::written) return out + "index.html";
  if (out.empty()) out = "./";
  return out + queryText(folder);
}

std::string entryHref(const FolderView& folder, const IndexEntry& entry) {
  // The slash after a folder's name makes the relative links on its page resolve inside it.
  if (entry.folder)
    return percentEncoded(entry.name) + "/" + (folder.links == IndexLinks::written ? "index.html" : queryText(folder));
  if (!isMarkdownName(entry.name)) return percentEncoded(entry.name);
  // Written pages have their Markdown turned into HTML files, so "notes.md" is linked as
  // "notes.html"; other files keep their names and get no query.
  if (folder.links == IndexLinks::written) return percentEncoded(pageName(entry.name) + ".html");
  return percentEncoded(entry.name) + queryText(folder);
}

std::string shownTitle(const IndexEntry& entry) {
  return entry.title.empty() ? shownName(entry.name) : shownName(entry.title);
}

std::string folderName(const FolderView& folder) {
  return shownName(folder.path.empty() ? folder.siteTitle : folder.path.back());
}

// Escapes `href` only. `shownText` and `extra` go in as they are, so callers must pass finished
// HTML, such as the pager's "<span>" labels.
std::string link(const std::string& href, const std::string& shownText, std::string_view extra = {}) {
  std::string out = "<a href=\"" + escapedHtml(href) + "\"";
  if (!extra.empty()) out.append(" ").append(extra);
  return out + ">" + shownText + "</a>";
}

bool isPage(const IndexEntry& entry) { return !entry.folder && isMarkdownName(entry.name); }

// The folders between the root and the page that its breadcrumbs show at most.
constexpr std::size_t kCrumbs = 6;

// The side list's entries: all of them, or a window around the current one in a large folder.
constexpr std::size_t kSideEntries = 120, kSideAround = 50;

std::string sideList(const FolderView& folder, const NavPage& page) {
  std::vector<std::size_t> shown;
  // A position in `shown`, not in the entries. The starting value is beyond every position in
  // `shown`, so without a match no item is marked as current.
  std::size_t current = folder.entries.size();
  for (std::size_t k = 0; k < folder.entries.size(); ++k) {
    const IndexEntry& entry = folder.entries[k];
    if (!entry.folder && !isPage(entry)) continue;
    if (!entry.folder && entry.name == page.name) current = shown.size();
    shown.push_back(k);
  }
  std::size_t first = 0, last = shown.size();
  // With 300 items and the current one at 150, items 100 to 200 are listed, with "… 100 more"
  // before and "… 99 more" after. Without a current item the window starts at the top; near either
  // end it is shorter.
  if (shown.size() > kSideEntries) {
    const std::size_t middle = current < shown.size() ? current : 0;
    first = middle > kSideAround ? middle - kSideAround : 0;
    last = std::min(shown.size(), first + 2 * kSideAround + 1);
  }
  std::string out = "<ul>\n";
  // The link leads to the folder's own page, as does the one after the list.
  if (first > 0) out += "<li>" + link(folderHref(folder, 0), "… " + std::to_string(first) + " more") + "</li>\n";
  for (std::size_t k = first; k < last; ++k) {
    const IndexEntry& entry = folder.entries[shown[k]];
    const bool isCurrent = k == current;
    out += "<li>" +
           link(entryHref(folder, entry), entry.folder ? shownName(entry.name) + "/" : shownTitle(entry),
                isCurrent ? "aria-current=\"page\"" : "") +
           "</li>\n";
  }
  if (last < shown.size())
    out += "<li>" + link(folderHref(folder, 0), "… " + std::to_string(shown.size() - last) + " more") + "</li>\n";
  out += "</ul>\n";
  return out;
}

std::string navigationStyle(int widthPixels) {
  const std::string width = std::to_string(widthPixels) + "px";
  // The same list stands in the page twice, as a fold and as a side column. From 1100px on the
  // fold is hidden and the column shown, and the body's left padding matches the column's 250px so
  // that the text does not lie under it.
  return ".tolvu-bar, .tolvu-notice, .tolvu-fold, .tolvu-pager { max-width: " + width +
         "; margin: 0 auto; padding: 0 36px; }\n"
         ".tolvu-bar { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between;\n"
         "  gap: 4px 18px; padding-top: 18px; font-size: 14px; color: var(--muted); }\n"
         ".tolvu-bar ol { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; }\n"
         ".tolvu-bar li + li::before { content: \"/\"; padding: 0 7px; color: var(--muted); }\n"
         ".tolvu-bar [aria-current] { color: var(--fg); font-weight: 600; }\n"
         ".tolvu-bar p { margin: 0; }\n"
         ".tolvu-bar p a { text-decoration: underline; text-underline-offset: 2px; }\n"
         ".tolvu-bar strong { color: var(--fg); font-weight: 600; }\n"
         ".tolvu-notice { margin-top: 10px; font-size: 14px; color: var(--muted); }\n"
         ".tolvu-notice a { text-decoration: underline; text-underline-offset: 2px; }\n"
         ".tolvu-fold { margin-top: 10px; font-size: 14px; }\n"
         ".tolvu-fold summary { cursor: pointer; color: var(--muted); }\n"
         ".tolvu-fold ul, .tolvu-side ul { list-style: none; margin: 6px 0 0; padding: 0; }\n"
         ".tolvu-fold li, .tolvu-side li { margin: 0; padding: 2px 0; }\n"
         ".tolvu-side [aria-current], .tolvu-fold [aria-current] { color: var(--fg); font-weight: 600; }\n"
         ".tolvu-side { display: none; }\n"
         ".tolvu-pager { display: flex; justify-content: space-between; gap: 18px; padding-bottom: 48px;\n"
         "  font-size: 15px; }\n"
         ".tolvu-pager span { display: block; font-size: 12px; color: var(--muted); }\n"
         ".tolvu-pager .tolvu-next { margin-left: auto; text-align: right; }\n"
         ".tolvu-listing td.tolvu-file { color: var(--muted); }\n"
         ".tolvu-readme { margin-top: 2.4em; padding-top: 1.2em; border-top: 1px solid var(--border); }\n"
         ".tolvu-readme p a, .tolvu-readme li a, .tolvu-readme td a { text-decoration: underline;\n"
         "  text-underline-offset: 2px; }\n"
         "@media (min-width: 1100px) {\n"
         "  body { padding-left: 250px; }\n"
         "  .tolvu-fold { display: none; }\n"
         "  .tolvu-side { display: block; position: fixed; top: 0; left: 0; bottom: 0; width: 250px; overflow: auto;\n"
         "    box-sizing: border-box; padding: 22px 18px; border-right: 1px solid var(--border); font-size: 14px; }\n"
         "  .tolvu-side p { margin: 0; font-weight: 600; }\n"
         "}\n"
         "@media print {\n"
         "  body { padding-left: 0; }\n"
         "  .tolvu-bar, .tolvu-notice, .tolvu-fold, .tolvu-side, .tolvu-pager { display: none !important; }\n"
         "}\n";
}

}  // namespace

NavFrame navigationFrame(const FolderView& folder, const NavPage& page) {
  NavFrame frame;
  frame.style = navigationStyle(folder.widthPixels);
  // An empty name means the page is the folder's own, so the last folder is the current breadcrumb
  // and there is no pager.
  const bool folderPage = page.name.empty();
  const std::size_t depth = folder.path.size();

  std::string& top = frame.top;
  top = "<header class=\"tolvu-bar\">";
  if (!page.alone) top += "<nav aria-label=\"Breadcrumbs\"><ol>\n";
  // A deep folder's breadcrumbs: the root, then its last few folders, so that a page's navigation
  // grows with its depth no faster than the way to the root does.
  for (std::size_t k = 0; k <= depth && !page.alone; ++k) {
    // At depth 9 the root is shown, then "…", then `k` jumps from 1 to 4, which leaves the six
    // folders 4 to 9. The last of them is the folder the page lies in.
    if (k == 1 && depth > kCrumbs) {
      top += "<li>…</li>\n";
      k = depth - kCrumbs + 1;
    }
    const std::string name = shownName(k == 0 ? folder.siteTitle : folder.path[k - 1]);
    const bool isCurrent = folderPage && k == depth;
    top += "<li>" + link(folderHref(folder, depth - k), name, isCurrent ? "aria-current=\"page\"" : "") + "</li>\n";
  }
  if (!folderPage && !page.alone) {
    // Built from the page itself, so its breadcrumb does not depend on the folder's entries
    // holding it.
    const IndexEntry self{page.name, false, 0, page.title};
    top += "<li>" + link(entryHref(folder, self), shownTitle(self), "aria-current=\"page\"") + "</li>\n";
  }
  if (!page.alone) top += "</ol></nav>\n";
  if (!page.otherDialect.empty()) {
    // The dialect in use is set in bold and the other is a link, so only one of the two can be
    // followed.
    const bool github = page.dialect == Dialect::github;
    const std::string other = link(page.otherDialect, github ? "Tolvu's own" : "GitHub's");
    top +=
        "<p>Dialect: " + (github ? other + " · <strong>GitHub's</strong>" : "<strong>Tolvu's own</strong> · " + other) +
        "</p>\n";
  }
  top += "</header>\n";
  if (page.githubNotice && !page.otherDialect.empty())
    top += "<p class=\"tolvu-notice\">This page holds Markdown that only GitHub's dialect reads. " +
           link(page.otherDialect, "Show it in GitHub's dialect") + ".</p>\n";
  // A page that stands alone has at most the dialect choice and the notice; the style is already
  // set.
  if (page.alone) return frame;
  const std::string list = sideList(folder, page);
  top += "<details class=\"tolvu-fold\"><summary>In " + folderName(folder) + "</summary>\n" + list + "</details>\n";
  top += "<nav class=\"tolvu-side\" aria-label=\"This folder\"><p>" + link(folderHref(folder, 0), folderName(folder)) +
         "</p>\n" + list + "</nav>\n";

  if (!folderPage) {
    // The pointers lead into folder.entries, which does not change here. Folders and other files
    // are left out, so the previous and next links step from page to page.
    std::vector<const IndexEntry*> pages;
    for (const IndexEntry& entry : folder.entries)
      if (isPage(entry)) pages.push_back(&entry);
    const auto at =
        std::find_if(pages.begin(), pages.end(), [&page](const IndexEntry* e) { return e->name == page.name; });
    // A page missing from the entries, or the only one, has no neighbours and leaves `bottom`
    // empty.
    if (at != pages.end() && pages.size() > 1) {
      frame.bottom = "<nav class=\"tolvu-pager\" aria-label=\"Previous and next\">\n";
      if (at != pages.begin())
        frame.bottom += link(entryHref(folder, **(at - 1)), "<span>Previous</span>" + shownTitle(**(at - 1)),
                             "rel=\"prev\" class=\"tolvu-prev\"") +
                        "\n";
      if (at + 1 != pages.end())
        frame.bottom += link(entryHref(folder, **(at + 1)), "<span>Next</span>" + shownTitle(**(at + 1)),
                             "rel=\"next\" class=\"tolvu-next\"") +
                        "\n";
      frame.bottom += "</nav>\n";
    }
  }
  return frame;
}

std::string framedPage(std::string page, std::size_t headLength, const NavFrame& frame) {
  // The navigation stands outside the article, and outside the main landmark of a page that has
  // one (the GitHub dialect's), so that it is a landmark of its own.
  constexpr std::string_view articleOpen = "<article id=\"content\">", mainOpen = "<main>";
  // `headLength` must end just after the article's opening tag. A page that does not have the
  // expected form here or at its tail is returned unchanged.
  if (headLength > page.size() || !std::string_view(page).substr(0, headLength).ends_with(articleOpen)) return page;
  const bool main = page.ends_with(kMainPageTail);
  if (!main && !page.ends_with(kPageTail)) return page;
  const std::string_view tail = main ? kMainPageTail : kPageTail;
  const std::size_t top = headLength - articleOpen.size();
  // The top goes before "<main>", so that tag has to stand directly before the article.
  if (main && !std::string_view(page).substr(0, top).ends_with(mainOpen)) return page;
  // Inserted from the back to the front: each insertion moves only what follows it, so `top` and
  // the place of "</head>" still hold for the later ones.
  page.insert(page.size() - tail.size() + tail.find("</body>"), frame.bottom);
  page.insert(main ? top - mainOpen.size() : top, frame.top);
  if (const auto head = std::string_view(page).substr(0, headLength).rfind("</head>"); head != std::string_view::npos)
    page.insert(head, "<style id=\"tolvu-navigation\">" + frame.style + "</style>\n");
  return page;
}

std::string inEnglish(std::string page) {
  // A GitHub-dialect page without a language of its own says "und" (undetermined).
  constexpr std::string_view open = "<!doctype html>\n<html>", undetermined = "<!doctype html>\n<html lang=\"und\">";
  // Inserts before the ">" that ends `open`, giving <html lang="en">. In the other form the last
  // five characters are und">, so the three letters at size() - 5 are replaced. A page with any
  // other start stays as it is.
  if (page.starts_with(open)) page.replace(open.size() - 1, 0, " lang=\"en\"");
  else if (page.starts_with(undetermined)) page.replace(undetermined.size() - 5, 3, "en");
  return page;
}

std::string folderListing(const FolderView& folder) {
  std::string out = "<h1>" + folderName(folder) + "</h1>\n";
  // An empty root gets only the note. An empty folder below it still gets the table, for the "../"
  // row that leads up, and the note after it.
  if (folder.entries.empty() && folder.path.empty()) return out + "<p>No Markdown files or folders here.</p>\n";
  out += "<table class=\"tolvu-listing\">\n<thead><tr><th>Name</th><th>File</th><th>Size</th></tr></thead>\n<tbody>\n";
  if (!folder.path.empty()) out += "<tr><td>" + link(folderHref(folder, 1), "../") + "</td><td></td><td></td></tr>\n";
  for (const IndexEntry& entry : folder.entries) {
    const bool page = isPage(entry);
    const std::string label = entry.folder ? shownName(entry.name) + "/"
                              : page       ? shownTitle(entry)
                                           : shownName(entry.name);
    // The file column is filled only when the first column shows a title instead of the name, so a
    // name does not stand there twice.
    out += "<tr><td>" + link(entryHref(folder, entry), label) + "</td><td class=\"tolvu-file\">" +
           (page && !entry.title.empty() ? shownName(entry.name) : std::string()) + "</td><td>" +
           (entry.folder ? std::string() : readableSize(entry.size)) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (folder.entries.empty()) out += "<p>No Markdown files or folders here.</p>\n";
  return out;
}

}  // namespace tolvu
