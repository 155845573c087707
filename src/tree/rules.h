#pragma once
// What the preview server answers, decided without a socket: which file a request names, which
// Host headers it trusts, the style a query asks for, media types and the folder index.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

// A request target's path, percent-decoded once and cut into segments ("/a//b/" gives a, b and a
// trailing slash). Empty segments are dropped; nothing else is normalised.
struct RequestPath {
  std::vector<std::string> segments;
  bool trailingSlash = false;
};
// The path of `target` (its query already cut off), or nullopt when it cannot name a file inside
// the served folder: not starting with "/", a malformed escape, a NUL byte or a backslash after
// decoding, or a segment starting with "." (hidden files, and "." and ".." themselves).
std::optional<RequestPath> requestPath(std::string_view target);
// Every %XX escape decoded once; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text);
// True when a name is hidden: it starts with ".".
bool isHiddenName(std::string_view name);
// True when `relative` (a path below the served folder, "/"-separated) has a hidden segment.
bool hasHiddenSegment(std::string_view relative);

// True when a request with this Host header may be answered: "localhost", "127.0.0.1", "[::1]",
// the bound address or the address the connection arrived at (IPv6 in brackets), each alone or
// followed by ":port". Any other name may be an attacker's, rebound to this machine.
bool isAllowedHost(std::string_view host, std::string_view boundAddress, std::string_view localAddress, int port);
// True when `address` (a numeric address or "localhost") only reaches this machine.
bool isLoopbackAddress(std::string_view address);

// The style and form a page's query asks for: font, size, width, vision, dialect, highlight,
// outline and maths override `base`; raw asks for the Markdown source. Other keys are ignored.
struct PageQuery {
  PreviewStyle style;
  bool raw = false;
  Dialect dialect = Dialect::tolvu;
  bool highlight = false;                           // "highlight" alone or "highlight=1" turns it on, "highlight=0" off
  Outline outline = Outline::automatic;             // "outline" or "outline=1" asks for one, "outline=0" for none
  std::optional<MathsOutput> maths = std::nullopt;  // "maths=mathml" or "maths=source"; unset: the dialect's default
  std::optional<DiagramOutput> diagrams = std::nullopt;  // "diagrams=svg" or "diagrams=source"
};
// The page query, or the message that explains why the query is invalid (a value that is not one
// of the choices, a size that is not a finite number above 0, a key given twice, a bad escape).
std::variant<PageQuery, std::string> pageQuery(std::string_view query, const PageQuery& base);
std::variant<PageQuery, std::string> pageQuery(std::string_view query, const PreviewStyle& base);
// The query (without "?") that asks for `page` again, built from its parsed values only: each key
// whose value differs from `base`, in a fixed order, and raw when asked; empty when nothing differs.
// Links and redirects carry this, never the query as the client wrote it.
std::string carriedQuery(const PageQuery& page, const PageQuery& base);
std::string carriedQuery(const PageQuery& page, const PreviewStyle& base);
// The line an index ends with: a link to the same folder with its pages in the other dialect.
std::string otherDialectLink(const PageQuery& page, const PageQuery& base);

// What a Range header asks of a file of `size` bytes: the whole file (no header, one the server
// ignores, or ranges that overlap, add up to more than the file or are too many), the ranges to
// send (sorted), or nothing it can send (416).
struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};
struct RangeRequest {
  enum class Kind { whole, ranges, unsatisfiable };
  Kind kind = Kind::whole;
  std::vector<ByteRange> ranges;
};
inline constexpr std::size_t kMaxRanges = 16;
RangeRequest rangeRequest(std::string_view header, std::uint64_t size);

// A time as HTTP writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t secondsSinceEpoch);
// The time of an HTTP date in that form, or nullopt.
std::optional<std::int64_t> parsedHttpDate(std::string_view text);
// True when an If-None-Match header's list ("*", or entity tags, weak or strong) holds `etag`.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

// True for the names of Markdown files: .md, .markdown, .mdown or .mkd, in any case.
bool isMarkdownName(std::string_view name);
// The media type of a file, from its name's extension; application/octet-stream when unknown.
// Text by name (LICENSE, COPYING, Makefile..., sources, scripts and configuration: .c, .py, .sh,
// .yaml, .toml, .rst...) is text/plain; charset=utf-8, shown by the browser rather than saved.
std::string_view mediaType(std::string_view name);
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// True when the start of a file reads as text: valid UTF-8 (a character cut by the end of
// `bytes` when `cut`) without a NUL byte.
bool looksLikeText(std::string_view bytes, bool cut);
// `bytes` with every byte but the unreserved ones (and "/" when `keepSlash`) percent-encoded.
std::string percentEncoded(std::string_view bytes, bool keepSlash = false);

// One line of a folder's index.
struct IndexEntry {
  std::string name;
  bool folder = false;
  std::uintmax_t size = 0;  // bytes; unused for folders
  std::string title;        // a Markdown file's document title (untrusted text); empty: none known
};
// Where an index's links go: to the files and folders as served, or to the pages written for them
// on disk (NAME.html for NAME.md, FOLDER/index.html for a folder, as a browser needs from file://).
// The folder's listing itself is made in tree/nav.h.
enum class IndexLinks { served, written };
// A file or folder name as an index shows it, HTML-escaped: each character that sets or overrides
// the direction of the text around it is shown as its code point ("<U+202E>"), so that no name
// reads as another ("evil\u202Egnp.md" as "evildm.png") nor turns the text after it around.
std::string shownName(std::string_view name);
// A size as people read it: "812 B", "4.1 KiB", "12.0 MiB".
std::string readableSize(std::uintmax_t bytes);

}  // namespace tolvu

namespace tolvu {

// Live reload: a served page or index ends with a small script that asks its own path with
// ?reload=VERSION (the version of what it shows); the server answers 200 once that has changed,
// and the script reloads the page, which keeps its scroll position.

// The version a reload request names, nullopt when the query has no "reload" key, or an empty
// string when the value is not one this server writes (hex digits and dashes, at most 64).
std::optional<std::string> reloadVersion(std::string_view query);
// `page` with the reload script, under `nonce`, before its "</body>"; a policy the page's head
// carries (the GitHub dialect's) then also allows that script and its requests.
std::string withReload(std::string page, std::string_view nonce, std::string_view version);
// The same changes, for answers that share one page and differ in their nonces: at each place in
// the page, in order, `replaced` bytes give way to `before`, the nonce and `after`.
struct ReloadEdit {
  std::size_t at = 0, replaced = 0;
  std::string before, after;
};
std::vector<ReloadEdit> reloadEdits(std::string_view page, std::string_view version);
// `policy`, a Content-Security-Policy without script-src or connect-src, allowing only scripts that
// carry `nonce` and requests to this server.
std::string reloadPolicy(std::string_view policy, std::string_view nonce);

}  // namespace tolvu
