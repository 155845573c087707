/*
 * Checks the parts of an HTTP request (path, Host, query, Range, dates, entity tags) and produces
 * what an answer needs: media types, links, readable sizes and names, and the additions that make
 * a page reload itself. The functions keep no state between calls and open no file; malformed
 * input comes back as nullopt, false, an error text or, for ranges, as a request for the whole
 * file. Several are mirror images that must change together: percentDecoded and percentEncoded,
 * httpDate and parsedHttpDate, pageQuery and carriedQuery. For reloading, reloadEdits works out
 * the changes to a page and withReload applies them with a nonce.
 */
#include "tree/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "preview/page.h"
#include "text/html.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace tolvu {

namespace {

// The value of one hexadecimal digit in either case, or -1 for another character, which
// percentDecoded treats as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Undoes percent escapes byte by byte: "%2F" gives 2 * 16 + 15 = 47, a slash. A "+" stays a plus
// rather than becoming a space, and the result may hold a NUL or invalid UTF-8, so callers check
// what matters to them.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" the index i + 2 equals the size of 2, so it is
    // refused, while "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step then moves past the last of them.
    i += 2;
  }
  return out;
}

namespace {

// Changes A to Z only, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through untouched.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The extension after the last dot, lower-cased; empty when there is none (".profile" has none).
std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension. With several dots the last one
  // counts: "a.tar.gz" gives "gz", and "a." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = lowerAscii(c);
  return extension;
}

bool isIPv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

// An address as it appears in a Host header: IPv6 in brackets.
std::string hostForm(std::string_view address) {
  if (!isIPv6(address) || address.starts_with('[')) return std::string(address);
  std::string form = "[";
  form.append(address).append("]");
  return form;
}

// The wildcard addresses mean "every interface" and name no particular host, so isAllowedHost must
// not accept them as a Host. The comparison is by spelling: other ways to write the same address
// are not recognised.
bool isUnspecified(std::string_view address) { return address == "0.0.0.0" || address == "::" || address == "[::]"; }

// The escaping works on UTF-16, hence the conversion there and back.
std::string escapedHtml(std::string_view utf8) { return text::toUtf8(text::escaped(text::decodeUtf8(utf8))); }

// Joins the accepted spellings as "a, b, c" for setChoice's error text.
template <typename Enum, std::size_t N>
std::string choices(const std::array<Enum, N>& cases) {
  std::string out;
  for (Enum value : cases) {
    if (!out.empty()) out += ", ";
    out += rawValue(value);
  }
  return out;
}

// Reads a named choice into `field`. Here nullopt means success; a string is the error to show,
// and the field then keeps the value it had.
template <typename Enum, std::size_t N>
std::optional<std::string> setChoice(Enum& field, std::optional<Enum> (*parse)(std::string_view), std::string_view key,
                                     std::string_view value, const std::array<Enum, N>& cases) {
  if (const auto chosen = parse(value)) {
    field = *chosen;
    return std::nullopt;
  }
  return "invalid " + std::string(key) + " '" + std::string(value) + "': choose one of " + choices(cases);
}

// The whole of `text` as a number of pixels, in the grammar of std::from_chars: digits with a point
// and an exponent, and no sign but '-'.
std::optional<double> pixelNumber(std::string_view text) {
#if defined(__cpp_lib_to_chars)
  double value = 0;
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must take up the whole text, so "12px" is refused. The permitted range is not this
  // function's concern: pageQuery passes the result on to chosenTextSize.
  if (failure != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
#else
  // A C++ library without std::from_chars for floating point (libc++): the C library reads it, in
  // the C locale, once the text is held to that grammar (strtod would take "+", "0x" and spaces too).
  if (text.empty() || text.front() == '+' || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
    return std::nullopt;
  // The check above has left only ASCII characters, so widening each byte to a UTF-16 unit is
  // exact.
  return text::parseDouble(std::u16string(text.begin(), text.end()));
#endif
}

}  // namespace

// Covers "." and ".." as well as dot files, which is how requestPath comes to refuse a climb out
// of the folder.
bool isHiddenName(std::string_view name) { return name.starts_with('.'); }

// Looks at each segment between slashes: "docs/.git/x" is hidden, "docs/a.b" is not.
bool hasHiddenSegment(std::string_view relative) {
  std::size_t start = 0;
  // `start` may equal the size after a trailing slash; the last segment is then empty and not
  // hidden, and the missing slash ends the loop.
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const auto end = slash == std::string_view::npos ? relative.size() : slash;
    if (isHiddenName(relative.substr(start, end - start))) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// Decodes the whole target first and splits it afterwards, so that an escaped dot or slash is
// judged like a plain one: "/a/%2e%2e/b" becomes "/a/../b" and is refused. A "?" has no meaning
// here and would end up in a segment, so the query must be taken off beforehand.
std::optional<RequestPath> requestPath(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  const auto decoded = percentDecoded(target);
  // A NUL would end the path early in C file calls, and a backslash separates folders on some
  // systems.
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
    return std::nullopt;
  RequestPath path;
  path.trailingSlash = decoded->ends_with('/');
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (isHiddenName(segment)) return std::nullopt;
    // Empty segments are dropped: "//a///b/" gives a and b with trailingSlash set, and "/" gives
    // no segments, which stands for the root.
    if (!segment.empty()) path.segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

// Decides whether a Host header names this server, so that a foreign name pointed at this address
// by DNS gets no answer. Accepted are the loopback names, and the bound and local addresses unless
// empty or a wildcard; the port, when given, must be the server's.
bool isAllowedHost(std::string_view host, std::string_view boundAddress, std::string_view localAddress, int port) {
  std::string_view name = host;
  std::string_view portText;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of the name, since hostForm writes them too: "[::1]:8080" splits into
    // "[::1]" and "8080". After the bracket only a colon and a port may follow.
    name = host.substr(0, close + 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    // Cuts at the first colon, so an IPv6 address without brackets is not recognised: "::1" leaves
    // an empty name.
    name = host.substr(0, colon);
    portText = host.substr(colon + 1);
    if (portText.empty()) return false;
  }
  // A Host without a port passes whatever port the server uses. The port is compared as text, so
  // "08080" does not equal 8080.
  if (!portText.empty() && portText != std::to_string(port)) return false;
  if (name.empty()) return false;
  for (const std::string_view trusted :
       {std::string_view("localhost"), std::string_view("127.0.0.1"), std::string_view("[::1]")})
    if (equalsIgnoringCase(name, trusted)) return true;
  // A numeric address of this machine cannot be rebound: only names can.
  for (const std::string_view address : {boundAddress, localAddress})
    if (!address.empty() && !isUnspecified(address) && equalsIgnoringCase(name, hostForm(address))) return true;
  return false;
}

// True for "localhost" and for numeric loopback addresses, with or without brackets; no name is
// looked up, so any other name gives false.
bool isLoopbackAddress(std::string_view address) {
  if (equalsIgnoringCase(address, "localhost")) return true;
  std::string plain(address);
  if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, plain.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, plain.c_str(), bytes) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(bytes, bytes + 16, loopback) || (std::equal(bytes, bytes + 12, mapped) && bytes[12] == 127);
  }
  return false;
}

// For callers with a style alone: the remaining settings start from PageQuery's own defaults.
std::variant<PageQuery, std::string> pageQuery(std::string_view query, const PreviewStyle& base) {
  return pageQuery(query, PageQuery{base});
}

// Applies a query string on top of `base` and gives either the resulting settings or an error text
// for the reader. The first error ends the reading. Unknown keys are ignored, though a malformed
// escape in one is still an error.
std::variant<PageQuery, std::string> pageQuery(std::string_view query, const PageQuery& base) {
  PageQuery page = base;
  // Raw belongs to a single request and is not inherited from the base.
  page.raw = false;
  bool seen[10] = {};  // font, size, width, vision, raw, dialect, highlight, outline, maths, diagrams
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    // The pair is split before it is decoded, so an escaped "&" or "=" stays part of its key or
    // value. A key without "=" reads the same as one with an empty value.
    const auto key = percentDecoded(pair.substr(0, equals));
    const auto value = percentDecoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!key || !value) return "malformed escape in the query";
    // A key's position here is its index in `seen`, so a new key needs a larger `seen` too, and a
    // branch of its own below: the final else takes whatever is left as raw.
    static constexpr std::string_view keys[] = {"font",    "size",      "width",   "vision", "raw",
                                                "dialect", "highlight", "outline", "maths",  "diagrams"};
    const auto known = std::find(std::begin(keys), std::end(keys), *key);
    if (known == std::end(keys)) continue;
    bool& given = seen[known - std::begin(keys)];
    // A repeated key is refused rather than letting one of the two win. Keys are compared after
    // decoding, so an escaped spelling counts as the same key.
    if (given) return *key + " given twice";
    given = true;
    std::optional<std::string> error;
    if (*key == "font") {
      error = setChoice(page.style.font, previewFont, *key, *value, allPreviewFonts);
    } else if (*key == "width") {
      error = setChoice(page.style.width, previewWidth, *key, *value, allPreviewWidths);
    } else if (*key == "vision") {
      error = setChoice(page.style.vision, colorVision, *key, *value, allColorVisions);
    } else if (*key == "dialect") {
      error = setChoice(page.dialect, dialect, *key, *value, allDialects);
    } else if (*key == "highlight") {
      if (value->empty() || *value == "1") page.highlight = true;
      else if (*value == "0") page.highlight = false;
      else error = "invalid highlight '" + *value + "': give highlight, highlight=1 or highlight=0";
    } else if (*key == "outline") {
      // Outline::automatic has no spelling in a query; it can only come from the base, which is
      // why carriedQuery leaves it out.
      if (value->empty() || *value == "1") page.outline = Outline::on;
      else if (*value == "0") page.outline = Outline::off;
      else error = "invalid outline '" + *value + "': give outline, outline=1 or outline=0";
    } else if (*key == "maths") {
      if (const auto maths = mathsOutput(*value)) page.maths = *maths;
      else error = "invalid maths '" + *value + "': give maths=mathml or maths=source";
    } else if (*key == "diagrams") {
      if (const auto output = diagramOutput(*value)) page.diagrams = output;
      else error = "invalid diagrams '" + *value + "': give diagrams=svg or diagrams=source";
    } else if (*key == "size") {
      const auto size = pixelNumber(*value);
      // Two steps can fail, the reading of the number and its range; both lead to the same
      // message.
      const auto chosen = size ? chosenTextSize(*size) : std::nullopt;
      if (!chosen) error = "invalid size '" + *value + "': give a number of pixels from 6 to 96";
      else page.style.size = *chosen;
    } else {
      // The key's presence is enough; its value is not looked at.
      page.raw = true;
    }
    if (error) return *error;
  }
  return page;
}

std::string carriedQuery(const PageQuery& page, const PreviewStyle& base) {
  return carriedQuery(page, PageQuery{base});
}

// The reverse of pageQuery: writes the settings that differ from `defaults`, in a fixed order, so
// equal settings give equal links and a page at its defaults gives an empty string. Reading the
// result must start from the same defaults. With highlight turned on and raw set, it is
// "highlight=1&raw".
std::string carriedQuery(const PageQuery& page, const PageQuery& defaults) {
  const PreviewStyle& base = defaults.style;
  std::string out;
  const auto add = [&out](std::string_view key, std::string_view value) {
    // The separator goes in front of every key but the first, and an empty value leaves out the
    // "=".
    out.append(out.empty() ? "" : "&").append(key);
    if (!value.empty()) out.append("=").append(percentEncoded(value));
  };
  if (page.style.font != base.font) add("font", rawValue(page.style.font));
  if (page.style.size != base.size) {
    char size[32];
#if defined(_LIBCPP_AVAILABILITY_HAS_NO_TO_CHARS_FLOATING_POINT)
    // Apple's C++ library writes no floating-point number before macOS 13.3; a size is a whole
    // number of pixels (chosenTextSize), which its digits write the same.
    const auto written = std::to_chars(size, size + sizeof size, static_cast<long long>(page.style.size));
#else
    // to_chars writes the shortest text that reads back as the same number, with a point in every
    // locale: 16 becomes "16", not "16.000000".
    const auto written = std::to_chars(size, size + sizeof size, page.style.size);
#endif
    // to_chars adds no terminating NUL, so the length comes from where it stopped.
    add("size", std::string_view(size, static_cast<std::size_t>(written.ptr - size)));
  }
  if (page.style.width != base.width) add("width", rawValue(page.style.width));
  if (page.style.vision != base.vision) add("vision", rawValue(page.style.vision));
  if (page.dialect != defaults.dialect) add("dialect", rawValue(page.dialect));
  if (page.highlight != defaults.highlight) add("highlight", page.highlight ? "1" : "0");
  if (page.outline != defaults.outline && page.outline != Outline::automatic)
    add("outline", page.outline == Outline::on ? "1" : "0");
  // An unset output has no spelling in a query, so it is left out even when the defaults set one.
  if (page.maths && page.maths != defaults.maths) add("maths", rawValue(*page.maths));
  if (page.diagrams && page.diagrams != defaults.diagrams) add("diagrams", rawValue(*page.diagrams));
  if (page.raw) add("raw", "");
  return out;
}

// A paragraph with a link to the current folder in the other dialect, the remaining settings
// carried along. Raw is cleared, as the link leads to a folder's page.
std::string otherDialectLink(const PageQuery& page, const PageQuery& base) {
  PageQuery other = page;
  other.raw = false;
  other.dialect = page.dialect == Dialect::github ? Dialect::tolvu : Dialect::github;
  const std::string query = carriedQuery(other, base);
  // "./" stands even before an empty query: an empty href would lead back to the present address
  // with its old query. The query is escaped because its "&" stands in an HTML attribute.
  return "<p><a href=\"./" + (query.empty() ? std::string() : escapedHtml("?" + query)) + "\">" +
         (other.dialect == Dialect::github ? "Show the pages in GitHub's dialect"
                                           : "Show the pages in Tolvu's own dialect") +
         "</a></p>\n";
}

namespace {

// Strips spaces and tabs, the optional white space HTTP allows around list elements; line ends are
// left alone.
std::string_view trimmedSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, and no more than fit.
std::optional<std::uint64_t> byteNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits sets `failure`, and trailing characters leave `stop` short of
  // the end.
  if (text.empty() || failure != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Reads a Range header against a file of `size` bytes. Ranges are inclusive at both ends: for 1000
// bytes, "bytes=0-99,-100" gives 0 to 99 and 900 to 999. One malformed element makes the whole
// header ignored, while a well-formed one that reaches no byte is merely dropped.
RangeRequest rangeRequest(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  // An empty file has no byte to choose; a unit other than bytes, or a malformed header, is ignored.
  if (size == 0 || !header.starts_with("bytes=")) return whole;
  header.remove_prefix(6);
  RangeRequest asked{RangeRequest::Kind::ranges, {}};
  std::size_t specs = 0;
  for (bool more = true; more;) {
    const auto comma = header.find(',');
    more = comma != std::string_view::npos;
    const std::string_view spec = trimmedSpace(header.substr(0, comma));
    header = more ? header.substr(comma + 1) : std::string_view();
    if (spec.empty()) continue;  // a list may have empty elements
    // Counts every element that isn't empty, including those dropped later, so a long header is
    // given up early.
    if (++specs > kMaxRanges) return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const auto first = byteNumber(spec.substr(0, dash));
    const std::string_view lastText = spec.substr(dash + 1);
    const auto last = byteNumber(lastText);
    if (dash == 0) {  // the last N bytes
      if (!last) return whole;
      // For 1000 bytes, "-300" gives 700 to 999, and "-5000" is held to the size and gives 0 to
      // 999. "-0" is well formed but chooses nothing.
      if (*last > 0) asked.ranges.push_back({size - std::min(*last, size), size - 1});
    } else {
      if (!first || (!lastText.empty() && (!last || *last < *first))) return whole;
      // An open end ("500-") runs to the last byte, and an end past the file is cut back to it.
      // size - 1 cannot wrap, as an empty file has returned already.
      if (*first < size) asked.ranges.push_back({*first, lastText.empty() ? size - 1 : std::min(*last, size - 1)});
    }
  }
  if (specs == 0) return whole;
  // Every element was well formed, yet none reaches into the file: an answer of its own, not the
  // whole file.
  if (asked.ranges.empty()) return {RangeRequest::Kind::unsatisfiable, {}};
  // Once sorted by first byte, an overlap shows up between neighbours, so one pass finds it. The
  // ranges are therefore returned in file order, not in the order asked. Ranges that merely touch,
  // such as 0-99 and 100-199, stay separate.
  std::sort(asked.ranges.begin(), asked.ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  // Ranges that overlap would send bytes twice; together they could never add up to more than
  // the file otherwise.
  for (std::size_t i = 1; i < asked.ranges.size(); ++i)
    if (asked.ranges[i].first <= asked.ranges[i - 1].last) return whole;
  return asked;
}

namespace {

// Indexed by tm_wday, where Sunday is 0. HTTP dates use these English names, whereas strftime
// would follow the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where January is 0; parsedHttpDate searches the same table to go back.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Writes a time in HTTP's fixed form, always in GMT: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The
// fixed widths are what parsedHttpDate relies on.
std::string httpDate(std::int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<std::int64_t> parsedHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters, every field at its place.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  // Reads a field of exactly `length` characters; a blank or a letter in it gives -1, which the
  // range checks below refuse.
  const auto number = [&text](std::size_t at, std::size_t length) -> int {
    int value = 0;
    const auto [stop, failure] = std::from_chars(text.data() + at, text.data() + at + length, value);
    return failure == std::errc() && stop == text.data() + at + length ? value : -1;
  };
  std::tm parts{};
  parts.tm_mday = number(5, 2);
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), text.substr(8, 3));
  // tm_year counts from 1900, so the limit of 70 below refuses years before 1970 as well as an
  // unreadable year, which arrives here as -1901.
  parts.tm_year = number(12, 4) - 1900;
  parts.tm_hour = number(17, 2);
  parts.tm_min = number(20, 2);
  parts.tm_sec = number(23, 2);
  // Second 60 is let through for leap seconds; timegm carries it into the next minute. The weekday
  // is not compared with the date.
  if (month == std::end(kMonths) || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_year < 70 ||
      parts.tm_hour < 0 || parts.tm_hour > 23 || parts.tm_min < 0 || parts.tm_min > 59 || parts.tm_sec < 0 ||
      parts.tm_sec > 60 || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  parts.tm_mon = static_cast<int>(month - std::begin(kMonths));
  // timegm takes the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(::timegm(&parts));
}

// Looks for `etag` in an If-None-Match list: with the list "b", W/"a" the tag "a" matches. The
// list is cut at every comma, so an etag must not contain one. An empty header matches nothing,
// and "*" matches any tag.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  // Weak comparison: W/"x" matches "x".
  const auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  while (!ifNoneMatch.empty()) {
    const auto comma = ifNoneMatch.find(',');
    const std::string_view tag = trimmedSpace(ifNoneMatch.substr(0, comma));
    ifNoneMatch = comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
    if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) return true;
  }
  return false;
}

// Judges by the extension alone, in any case: "README" and a file called ".md" are not Markdown
// here.
bool isMarkdownName(std::string_view name) {
  const std::string extension = extensionOf(name);
  return extension == "md" || extension == "markdown" || extension == "mdown" || extension == "mkd";
}

// Tries the extension in the table of types, then among the text extensions, then the base name,
// and falls back to plain bytes. The table comes first, so its more exact type wins. The returned
// view points to constants, not into `name`.
std::string_view mediaType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"apng", "image/apng"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"css", "text/css; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "application/xml"},
      {"zip", "application/zip"},
  };
  const std::string extension = extensionOf(name);
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  // Sources, scripts, configuration and prose that browsers would otherwise save.
  static constexpr std::string_view textExtensions[] = {
      "adoc", "asciidoc",   "bash",  "bat",  "c",   "cc",   "cfg",   "clj", "cmake", "conf",  "cpp",  "cs",
      "cxx",  "d",          "dart",  "diff", "el",  "erl",  "ex",    "exs", "f90",   "fish",  "go",   "gradle",
      "h",    "hh",         "hpp",   "hs",   "hxx", "ini",  "java",  "jl",  "kt",    "kts",   "less", "lisp",
      "log",  "lua",        "m",     "mk",   "ml",  "mli",  "nim",   "nix", "org",   "patch", "php",  "pl",
      "pm",   "properties", "proto", "ps1",  "py",  "pyi",  "r",     "rb",  "rkt",   "rs",    "rst",  "s",
      "sass", "scala",      "scm",   "scss", "sh",  "sql",  "swift", "tcl", "tex",   "text",  "toml", "ts",
      "tsv",  "tsx",        "jsx",   "v",    "vim", "yaml", "yml",   "zig", "zsh"};
  if (std::find(std::begin(textExtensions), std::end(textExtensions), extension) != std::end(textExtensions))
    return kPlainText;
  // Files that a repository names without an extension, or with one that says only what they are.
  std::string base(name.substr(0, std::min(name.find('.'), name.size())));
  // The base ends at the first dot, while the extension began at the last: "Makefile.am" has the
  // unknown extension "am" but the base "makefile", which the names below include.
  for (char& c : base) c = lowerAscii(c);
  static constexpr std::string_view textNames[] = {
      "authors", "changelog", "changes",    "code_of_conduct", "codeowners", "contributing", "contributors",
      "copying", "copyright", "dockerfile", "gemfile",         "history",    "install",      "license",
      "licence", "makefile",  "news",       "notice",          "patents",    "procfile",     "rakefile",
      "readme",  "security",  "todo",       "unlicense",       "vagrantfile"};
  const auto named = [](std::string_view candidate) {
    return !candidate.empty() &&
           std::find(std::begin(textNames), std::end(textNames), candidate) != std::end(textNames);
  };
  // LICENSE-MIT, COPYING.LESSER, Makefile.am...
  if (named(base) || named(std::string_view(base).substr(0, base.find('-')))) return kPlainText;
  return "application/octet-stream";
}

// True when the bytes are well-formed UTF-8 without a NUL; empty input counts as text. `cut` says
// that the bytes are only the start of a file, where the last character may be broken off.
bool looksLikeText(std::string_view bytes, bool cut) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0) return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence's length. C0 and C1 could only begin overlong forms and F5
    // upwards would pass U+10FFFF, so they get 0, as does a continuation byte with no lead.
    const std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                              : 0;
    if (length == 0) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // The input ends inside a character: E2 82 at the end passes when the bytes were cut there
      // and fails when the file really ends so.
      if (i + k == bytes.size()) return cut;
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // No overlong form, no surrogate, nothing past U+10FFFF.
      if (k == 1 && ((byte == 0xE0 && next < 0xA0) || (byte == 0xED && next > 0x9F) || (byte == 0xF0 && next < 0x90) ||
                     (byte == 0xF4 && next > 0x8F)))
        return false;
    }
    i += length;
  }
  return true;
}

// Escapes every byte outside the unreserved set of URLs, so a character of several bytes becomes
// several escapes: "é" in UTF-8 gives "%C3%A9". keepSlash is for whole paths, whose slashes must
// go on separating segments.
std::string percentEncoded(std::string_view bytes, bool keepSlash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Unsigned, since a negative char would give a negative index into `digits`.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                            (keepSlash && byte == '/');
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// Whole bytes below 1024, then one decimal in binary units: 1536 gives "1.5 KiB".
std::string readableSize(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit however large the value, so 5000 TiB is shown as "5000.0 TiB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// A file name as HTML text, already escaped, so callers must not escape it again. Characters that
// steer the direction of text are replaced by visible marks, since they could make a name read
// differently from what it is.
std::string shownName(std::string_view utf8) {
  const std::u16string name = text::decodeUtf8(utf8);
  std::u16string shown;
  // Going by UTF-16 units is enough: the characters sought each take one unit, and halves of
  // surrogate pairs fall outside their ranges.
  for (const char16_t c : name) {
    const bool control =
        c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (!control) {
      shown += c;
      continue;
    }
    char mark[12];
    std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
    shown.append(mark, mark + std::strlen(mark));
  }
  // Escaping comes last, so that the angle brackets of the inserted marks are escaped along with
  // the name.
  return text::toUtf8(text::escaped(shown));
}

}  // namespace tolvu

namespace tolvu {

// Tells three cases apart: nullopt when the query has no reload key, an empty string when its
// value is missing or not acceptable, and otherwise the version. The first reload key decides.
// Nothing is decoded, as the accepted characters need no escapes.
std::optional<std::string> reloadVersion(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair != "reload" && !pair.starts_with("reload=")) continue;
    // A bare "reload" is one character shorter than "reload=", so the minimum keeps substr within
    // the text and gives an empty value.
    const std::string_view value = pair.substr(std::min(pair.size(), std::string_view("reload=").size()));
    const bool valid =
        !value.empty() && value.size() <= 64 && value.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
    return valid ? std::string(value) : std::string();
  }
  return std::nullopt;
}

// Describes the changes without making them: each edit replaces `replaced` bytes at `at` with
// `before`, the nonce and `after`. The offsets refer to the page as passed in. `version` goes into
// a script string unescaped, so it must hold no quote, backslash or angle bracket; what
// reloadVersion accepts meets this.
std::vector<ReloadEdit> reloadEdits(std::string_view page, std::string_view version) {
  // On 200 the page has changed: reload it. On 204 (nothing yet) ask again at once; on 429 (too
  // many waiting) every half second, so that the page still shows a save within a second; on
  // anything else (the server gone) after a second.
  // As it is left (a reload, by the script or the reader), the page notes the block of its article
  // that the reader is at (its place in the article, the start of its text and where it stands in
  // the window); the page that follows puts the block with that text (the nearest such to that
  // place, else the block at that place) where it stood, and again once its images have loaded, in
  // place of the browser's own restoring, by pixels: text written above does not move the reader.
  // The script holds no "<", so that nothing in it can end or open an element.
  std::vector<ReloadEdit> edits;
  // Inserted just before the last closing body tag, so the article is already parsed when the
  // script looks for its blocks. Without such a tag no script is added.
  if (const auto body = page.rfind("</body>"); body != std::string_view::npos)
    edits.push_back(
        {body, 0, "<script nonce=\"",
         "\">(function () {\n  var url = location.pathname + \"?reload=" + std::string(version) +
             "\";\n"
             "  var key = \"tolvu-reading \" + location.pathname + location.search;\n"
             "  function blocks() {\n"
             "    var article = document.getElementById(\"content\");\n"
             "    return article ? article.children : [];\n"
             "  }\n"
             "  function textOf(block) { return (block.textContent || \"\").slice(0, 120); }\n"
             "  function reading() {\n"
             "    var list = blocks();\n"
             "    for (var i = 0; i !== list.length; i++) {\n"
             "      var box = list[i].getBoundingClientRect();\n"
             "      if (box.bottom > 0) return {at: i, text: textOf(list[i]), top: box.top};\n"
             "    }\n"
             "    return null;\n"
             "  }\n"
             "  function restore(kept) {\n"
             "    var list = blocks(), found = -1;\n"
             "    for (var d = 0; d !== list.length && found === -1; d++) {\n"
             "      if (kept.at + d !== list.length && kept.at + d > -1 && textOf(list[kept.at + d]) === kept.text)\n"
             "        found = kept.at + d;\n"
             "      else if (kept.at - d > -1 && kept.at - d !== list.length && textOf(list[kept.at - d]) === "
             "kept.text)\n"
             "        found = kept.at - d;\n"
             "    }\n"
             "    if (found === -1) found = Math.min(kept.at, list.length - 1);\n"
             "    if (found > -1) window.scrollBy(0, list[found].getBoundingClientRect().top - kept.top);\n"
             "  }\n"
             "  try {\n"
             "    history.scrollRestoration = \"manual\";\n"
             "    var kept = JSON.parse(sessionStorage.getItem(key) || \"null\");\n"
             "    sessionStorage.removeItem(key);\n"
             "    if (kept) {\n"
             "      restore(kept);\n"
             "      addEventListener(\"load\", function () { restore(kept); });\n"
             "    }\n"
             "    addEventListener(\"pagehide\", function () {\n"
             "      var at = reading();\n"
             "      if (at) sessionStorage.setItem(key, JSON.stringify(at));\n"
             "    });\n"
             "  } catch (error) {}\n"
             "  function ask() {\n"
             "    fetch(url, {cache: \"no-store\"}).then(function (answer) {\n"
             "      if (answer.status === 200) location.reload();\n"
             "      else setTimeout(ask, answer.status === 204 ? 0 : answer.status === 429 ? 500 : 1000);\n"
             "    }, function () { setTimeout(ask, 1000); });\n"
             "  }\n"
             "  ask();\n"
             "})();</script>"});
  const std::string_view ownPolicy = kContentSecurityPolicy;
  const auto quote = ownPolicy.rfind('"');
  // The policy is changed only where it stands in the head; an article that quotes the same text
  // is left as it is.
  if (const auto head = page.find("</head>"), found = page.find(ownPolicy);
      found != std::string_view::npos && found < head && quote != std::string_view::npos) {
    ReloadEdit policy{found, ownPolicy.size(), reloadPolicy(ownPolicy.substr(0, quote), ""), ""};
    // reloadPolicy(policy, nonce) ends with the nonce's quote and connect-src: split at the nonce.
    const std::string_view tail = "'; connect-src 'self'";
    // `before` now ends right after "nonce-" and `after` starts with the quote that closes it.
    // `tail` must match the end of reloadPolicy's text character for character, or this cuts in
    // the wrong place.
    policy.before.resize(policy.before.size() - tail.size());
    policy.after = std::string(tail) + std::string(ownPolicy.substr(quote));
    edits.push_back(std::move(policy));
  }
  // The policy edit was added second but lies earlier in the page; withReload depends on ascending
  // order.
  std::sort(edits.begin(), edits.end(), [](const ReloadEdit& a, const ReloadEdit& b) { return a.at < b.at; });
  return edits;
}

// Applies the edits from the last to the first, so that a change in length does not shift the
// offsets still to be used. The same nonce goes into the script element and the policy, as the
// browser runs the script only when the two agree.
std::string withReload(std::string page, std::string_view nonce, std::string_view version) {
  const auto edits = reloadEdits(page, version);
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
    page.replace(edit->at, edit->replaced, edit->before + std::string(nonce) + edit->after);
  return page;
}

// Extends a policy so that the script with this nonce may run and may fetch from its own origin.
// `policy` must not already contain script-src or connect-src, since browsers ignore a repeated
// directive.
std::string reloadPolicy(std::string_view policy, std::string_view nonce) {
  return std::string(policy) + "; script-src 'nonce-" + std::string(nonce) + "'; connect-src 'self'";
}

}  // namespace tolvu
