// `tolvu serve`: its rules as functions, then the server attacked and used with real requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "serve/http.h"
#include "serve/serve.h"
#include "serve/watch.h"
#include "markdown/addresses.h"
#include "preview/pipeline.h"
#include "test_support.h"
#include "tree/nav.h"

using namespace tolvu;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- the rules, without a socket ----

TEST(ServeRequestPath, AcceptsOnlyPathsThatStayInside) {
  // The columns are the raw request target, whether it must be accepted, and its path segments
  // after percent-decoding. Empty segments vanish, so //docs//a.md gives docs and a.md. Rows that
  // must be refused leave the segments empty; they are not compared.
  const struct {
    std::string_view target;
    bool accepted;
    std::vector<std::string> segments;
  } cases[] = {
      {"/", true, {}},
      {"/docs/", true, {"docs"}},
      {"//docs//a.md", true, {"docs", "a.md"}},
      {"/a%20b%23c.md", true, {"a b#c.md"}},
      {"/%252e%252e/x", true, {"%2e%2e", "x"}},  // decoded once only: a literal name
      {"/caf%C3%A9.md", true, {"café.md"}},
      {"/../x", false, {}},
      {"/a/./b", false, {}},
      {"/%2e%2e/x", false, {}},
      {"/%2E%2E%2Fx", false, {}},
      {"/a%2f..%2fb", false, {}},
      {"/.env", false, {}},
      {"/.git/config", false, {}},
      {"/docs/%2egit", false, {}},
      {"/a\\..\\b", false, {}},
      {"/a%5c..%5cb", false, {}},
      {"/a%00.md", false, {}},
      {"/a%zz", false, {}},
      {"/a%2", false, {}},
      {"", false, {}},
      {"a.md", false, {}},
      {"http://example.com/a.md", false, {}},
  };
  for (const auto& c : cases) {
    const auto path = requestPath(c.target);
    // An ASSERT, so a row accepted or refused wrongly ends the test here. The segments below are
    // then compared only for a row that was meant to be accepted.
    ASSERT_EQ(path.has_value(), c.accepted) << c.target;
    if (path) {
      EXPECT_EQ(path->segments, c.segments) << c.target;
    }
  }
  // The segments of /docs/ are just docs, with no trace of the final slash, so the slash is kept
  // as a flag. The redirect of a folder asked for without its slash, tested further down, depends
  // on telling the two apart.
  EXPECT_TRUE(requestPath("/docs/")->trailingSlash);
  EXPECT_FALSE(requestPath("/docs")->trailingSlash);
}

TEST(ServeHost, TrustsOnlyThisMachinesNames) {
  // For each row: the Host header, the address the server was bound to, and the address this
  // connection reached. The call below passes 8808 as the port for all rows, so localhost:8809
  // fails on its port alone, while a bare localhost passes without naming one. Names that merely
  // begin with an accepted one, such as localhost.evil.example, must fail.
  const struct {
    std::string_view host, bound, local;
    bool allowed;
  } cases[] = {
      {"localhost", "127.0.0.1", "127.0.0.1", true},
      {"localhost:8808", "127.0.0.1", "127.0.0.1", true},
      {"LocalHost:8808", "127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:8808", "127.0.0.1", "127.0.0.1", true},
      {"[::1]:8808", "::1", "::1", true},
      {"[::1]", "127.0.0.1", "127.0.0.1", true},
      {"192.168.1.5:8808", "192.168.1.5", "192.168.1.5", true},
      {"10.0.0.2:8808", "0.0.0.0", "10.0.0.2", true},  // the address the client reached
      {"[fe80::1]:8808", "::", "fe80::1", true},
      {"localhost:8809", "127.0.0.1", "127.0.0.1", false},
      {"localhost:", "127.0.0.1", "127.0.0.1", false},
      {"localhost:8808x", "127.0.0.1", "127.0.0.1", false},
      {"evil.example", "127.0.0.1", "127.0.0.1", false},
      {"evil.example:8808", "127.0.0.1", "127.0.0.1", false},
      {"localhost.evil.example:8808", "127.0.0.1", "127.0.0.1", false},
      {"127.0.0.1.nip.io:8808", "127.0.0.1", "127.0.0.1", false},
      {"0.0.0.0:8808", "0.0.0.0", "127.0.0.1", false},
      {"", "127.0.0.1", "127.0.0.1", false},
      {"[::1", "127.0.0.1", "127.0.0.1", false},
      {"[::1]x", "127.0.0.1", "127.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAllowedHost(c.host, c.bound, c.local, 8808), c.allowed) << c.host << " bound to " << c.bound;

  for (const auto address : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackAddress(address)) << address;
  // The two wildcard addresses listen on every interface, so they do not count as loopback
  // although loopback is among what they cover. An empty address must not count either.
  for (const auto address : {"0.0.0.0", "::", "192.168.1.5", "example.com", ""})
    EXPECT_FALSE(isLoopbackAddress(address)) << address;
}

TEST(ServePageQuery, ValidValuesOverrideTheBaseStyle) {
  // The base has a field that no query key sets. Because whole styles are compared below, the test
  // also shows that what the query leaves out is kept from the base.
  PreviewStyle base;
  base.extraCSS = "p { color: red }";
  // Besides the known keys this holds an unknown one (v), an empty piece between two ampersands
  // and a key without a value (raw). The first two are passed over without an error; the last
  // switches the raw view on.
  const auto query = pageQuery("vision=deuteranopia&width=wide&font=serif&size=18.5&v=3&&raw", base);
  ASSERT_TRUE(std::holds_alternative<PageQuery>(query));
  const PageQuery& page = std::get<PageQuery>(query);
  PreviewStyle expected = base;
  expected.vision = ColorVision::deuteranopia;
  expected.width = PreviewWidth::wide;
  expected.font = PreviewFont::serif;
  expected.size = 19;  // rounded to whole pixels
  EXPECT_EQ(page.style, expected);
  EXPECT_TRUE(page.raw);
  EXPECT_EQ(std::get<PageQuery>(pageQuery("", base)).style, base);
  EXPECT_FALSE(std::get<PageQuery>(pageQuery("", base)).raw);
  // Values are percent-decoded before they are matched: %74 is the letter t, so this reads as
  // tritanopia.
  EXPECT_EQ(std::get<PageQuery>(pageQuery("vision=%74ritanopia", base)).style.vision, ColorVision::tritanopia);
}

TEST(ServePageQuery, InvalidValuesAreRefusedWithAReason) {
  // Each query must give the string alternative of the result, and that reason must contain the
  // text beside it. 96.1 would round to 96, which is allowed, so its refusal shows that the range
  // is checked before rounding. nan compares false with both limits and 1e999 overflows a double,
  // so each is a case that a plain range comparison or conversion could let through.
  const struct {
    std::string_view query, reasonHas;
  } cases[] = {
      {"vision=red", "normal, protanopia, deuteranopia, tritanopia, achromatopsia"},
      {"vision=", "invalid vision"},
      {"width=Wide", "narrow, medium, wide"},
      {"font=mono", "sans, serif"},
      {"size=0", "from 6 to 96"},
      {"size=5.4", "invalid size"},
      {"size=96.1", "invalid size"},
      {"size=1e308", "invalid size"},
      {"size=-3", "invalid size"},
      {"size=nan", "invalid size"},
      {"size=inf", "invalid size"},
      {"size=1e999", "invalid size"},
      {"size=16px", "invalid size"},
      {"size=", "invalid size"},
      {"size=16&size=18", "given twice"},
      {"width=%zz", "malformed escape"},
  };
  for (const auto& c : cases) {
    const auto query = pageQuery(c.query, PreviewStyle{});
    ASSERT_TRUE(std::holds_alternative<std::string>(query)) << c.query;
    // The reason is searched for a part of its text, so the wording around that part may change
    // without breaking the table. The last rows hold errors of the query's form rather than of a
    // value: a key given twice and a broken escape.
    EXPECT_NE(std::get<std::string>(query).find(c.reasonHas), std::string::npos) << std::get<std::string>(query);
  }
}

TEST(ServeMediaType, FromTheNameWithAFallback) {
  // The extension is matched without regard to case, so A.JPG is a JPEG. A name with an unknown
  // extension falls back to plain bytes.
  EXPECT_EQ(mediaType("a.png"), "image/png");
  EXPECT_EQ(mediaType("A.JPG"), "image/jpeg");
  EXPECT_EQ(mediaType("doc.pdf"), "application/pdf");
  EXPECT_EQ(mediaType("logo.svg"), "image/svg+xml");
  EXPECT_EQ(mediaType("site.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mediaType("data.bin"), "application/octet-stream");
  // Well-known names without an extension, and source files that a browser would otherwise
  // download, are given as plain text so that they are shown in place.
  for (const auto name : {"Makefile", "LICENSE", "COPYING", "license.txt", "LICENSE-MIT", "CHANGELOG", "run.sh",
                          "main.c", "tool.py", "ci.yaml", "Cargo.toml", "index.rst", "Dockerfile"})
    EXPECT_EQ(mediaType(name), "text/plain; charset=utf-8") << name;
  // The flag cut says that the bytes are only the start of a longer file. A UTF-8 sequence broken
  // off at the end is then still text, so C3 alone passes when cut and fails when it is the whole
  // file. The zero byte needs an explicit length, because a literal would end there. The later
  // rows are an overlong form, a surrogate and a value past the last code point, none of them
  // valid UTF-8.
  const struct {
    std::string_view bytes;
    bool cut, text;
  } starts[] = {{"plain ascii\n", false, true},
                {"caf\xC3\xA9", false, true},
                {"caf\xC3", true, true},
                {"caf\xC3", false, false},
                {std::string_view("a\0b", 3), false, false},
                {"\x89PNG\r\n", false, false},
                {"\xC0\xAF", false, false},
                {"\xED\xA0\x80", false, false},
                {"\xF4\x90\x80\x80", false, false},
                {"", false, true}};
  for (const auto& c : starts) EXPECT_EQ(looksLikeText(c.bytes, c.cut), c.text) << c.bytes;
  // A leading dot starts the name, not an extension, so .png has no type of its own.
  EXPECT_EQ(mediaType(".png"), "application/octet-stream");
  for (const auto name : {"a.md", "b.MARKDOWN", "c.mdown", "d.mkd"}) EXPECT_TRUE(isMarkdownName(name)) << name;
  // Only the last extension counts, and it needs a name before it: a.md.bak is a backup, .md a
  // hidden file, and md a name without an extension.
  for (const auto name : {"a.txt", "md", ".md", "a.md.bak"}) EXPECT_FALSE(isMarkdownName(name)) << name;
}

TEST(ServeCarriedQuery, RebuiltFromTheParsedValuesOnly) {
  PreviewStyle base;
  // Parses a query and builds it again from the parsed values. None of the client's own text can
  // pass through, as only known values are written out. A query that is refused makes std::get
  // throw, which fails the test.
  const auto carried = [&base](std::string_view query) {
    return carriedQuery(std::get<PageQuery>(pageQuery(query, base)), base);
  };
  EXPECT_EQ(carried(""), "");
  EXPECT_EQ(carried("vision=achromatopsia"), "vision=achromatopsia");
  // The keys come out in a fixed order, whatever order they came in, and with their normalised
  // values: vision came first here and ends up fourth, and 18.5 is written as 19. One style
  // therefore has one address.
  EXPECT_EQ(carried("vision=deuteranopia&width=wide&font=serif&size=18.5&raw"),
            "font=serif&size=19&width=wide&vision=deuteranopia&raw");
  // Unknown keys, values equal to the server's own and the client's spelling are not repeated.
  EXPECT_EQ(carried("x=%22%3E%3Cb%3EINJ&size=16&vision=%74ritanopia&" + std::string(8000, 'a')), "vision=tritanopia");
  // The lambda holds the base by reference, so this changes what counts as the server's own value.
  // size=16 was dropped above because it equalled the base; now it differs from 18 and must be
  // carried, or the next page would fall back to 18.
  base.size = 18;
  EXPECT_EQ(carried("size=16"), "size=16");
}

TEST(ServePageQuery, DialectAndHighlightingPerPage) {
  const PageQuery defaults{PreviewStyle{}, false, Dialect::tolvu, false};
  // For queries that must be accepted: std::get throws if the result is a reason instead of a
  // page.
  const auto page = [&defaults](std::string_view query) { return std::get<PageQuery>(pageQuery(query, defaults)); };
  EXPECT_EQ(page("dialect=github").dialect, Dialect::github);
  EXPECT_EQ(page("").dialect, Dialect::tolvu);
  EXPECT_TRUE(page("highlight").highlight);
  // A switch may be given bare, as 1 or as 0. Other values, such as yes in the list below, are
  // refused rather than taken as on.
  EXPECT_TRUE(page("highlight=1").highlight);
  EXPECT_FALSE(page("highlight=0").highlight);
  // Values are matched with their case, so GitHub is refused where github is accepted. A key given
  // twice is refused even when each value alone would be valid.
  for (const auto bad : {"dialect=gitlab", "dialect=GitHub", "highlight=yes", "dialect=github&dialect=tolvu"})
    EXPECT_TRUE(std::holds_alternative<std::string>(pageQuery(bad, defaults))) << bad;
  EXPECT_NE(std::get<std::string>(pageQuery("dialect=x", defaults)).find("tolvu"), std::string::npos);

  // Only what differs from the server's own defaults is carried, and the index offers the other
  // dialect with the rest of the query kept.
  EXPECT_EQ(carriedQuery(page("dialect=github&highlight&vision=protanopia"), defaults),
            "vision=protanopia&dialect=github&highlight=1");
  // The link is relative to the index itself. The ampersand is written as an entity because the
  // address stands inside an HTML attribute; the query it carries is the plain
  // vision=protanopia&dialect=github.
  EXPECT_EQ(otherDialectLink(page("vision=protanopia"), defaults),
            "<p><a href=\"./?vision=protanopia&amp;dialect=github\">Show the pages in GitHub's dialect</a></p>\n");
  // The same rules seen from a server whose own dialect is GitHub's. An empty query carries
  // nothing, and the link to the other dialect must now name tolvu, since leaving the key out
  // would lead back to GitHub's.
  const PageQuery github{PreviewStyle{}, false, Dialect::github, true};
  EXPECT_EQ(carriedQuery(std::get<PageQuery>(pageQuery("", github)), github), "");
  EXPECT_EQ(otherDialectLink(std::get<PageQuery>(pageQuery("", github)), github),
            "<p><a href=\"./?dialect=tolvu\">Show the pages in Tolvu's own dialect</a></p>\n");
}

TEST(ServePageQuery, OutlinePerPage) {
  const PageQuery defaults{PreviewStyle{}, false, Dialect::github, false};
  const auto page = [&defaults](std::string_view query) { return std::get<PageQuery>(pageQuery(query, defaults)); };
  // The outline has three states, and a missing key means automatic. Off is therefore a choice of
  // its own that must be told apart from saying nothing.
  EXPECT_EQ(page("").outline, Outline::automatic);
  EXPECT_EQ(page("outline").outline, Outline::on);
  EXPECT_EQ(page("outline=1").outline, Outline::on);
  EXPECT_EQ(page("outline=0").outline, Outline::off);
  for (const auto bad : {"outline=yes", "outline&outline=0"})
    EXPECT_TRUE(std::holds_alternative<std::string>(pageQuery(bad, defaults))) << bad;
  // Both explicit states are carried, off as 0 and on as 1, because dropping either would return
  // the next page to automatic. A bare outline is rewritten as outline=1.
  EXPECT_EQ(carriedQuery(page("outline=0&width=wide"), defaults), "width=wide&outline=0");
  EXPECT_EQ(carriedQuery(page("outline"), defaults), "outline=1");
}

TEST(ServePageQuery, DiagramsPerPage) {
  const PageQuery defaults{PreviewStyle{}, false, Dialect::tolvu, false};
  const auto page = [&defaults](std::string_view query) { return std::get<PageQuery>(pageQuery(query, defaults)); };
  // No value here means that the query made no choice about diagrams, which leaves the decision to
  // the defaults.
  EXPECT_EQ(page("").diagrams, std::nullopt);
  EXPECT_EQ(page("diagrams=svg").diagrams, DiagramOutput::svg);
  EXPECT_EQ(page("diagrams=source").diagrams, DiagramOutput::source);
  // Unlike outline and highlight, this key is not a switch: given bare it is refused, as are other
  // spellings and a second value.
  for (const auto bad : {"diagrams", "diagrams=SVG", "diagrams=png", "diagrams=svg&diagrams=source"})
    EXPECT_TRUE(std::holds_alternative<std::string>(pageQuery(bad, defaults))) << bad;
  EXPECT_EQ(carriedQuery(page("diagrams=svg&dialect=github"), defaults), "dialect=github&diagrams=svg");
  // The server's own choice is not repeated.
  const PageQuery drawing{PreviewStyle{},     false,        Dialect::tolvu,    false,
                          Outline::automatic, std::nullopt, DiagramOutput::svg};
  EXPECT_EQ(carriedQuery(std::get<PageQuery>(pageQuery("diagrams=svg", drawing)), drawing), "");
}

TEST(ServeRange, OneOrAFewDisjointRangesElseTheWholeFileOr416) {
  using Kind = RangeRequest::Kind;
  // Ranges are read against a file of 1000 bytes and both ends are inclusive. bytes=-100 means the
  // last hundred, 900 to 999, and an end past the file is cut to 999. Ranges come back sorted by
  // position. 0-9 and 10-19 touch without overlapping, so they stay two ranges; 0- and -1 both
  // hold byte 999, so the whole file is sent.
  const struct {
    std::string header;
    Kind kind;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"", Kind::whole, {}},
      {"bytes=0-99", Kind::ranges, {{0, 99}}},
      {"bytes=10-", Kind::ranges, {{10, 999}}},
      {"bytes=-100", Kind::ranges, {{900, 999}}},
      {"bytes=-5000", Kind::ranges, {{0, 999}}},
      {"bytes=990-5000", Kind::ranges, {{990, 999}}},
      {"bytes= 500-599 , 0-9,", Kind::ranges, {{0, 9}, {500, 599}}},
      {"bytes=0-9,10-19", Kind::ranges, {{0, 9}, {10, 19}}},
      {"bytes=1000-", Kind::unsatisfiable, {}},
      {"bytes=-0", Kind::unsatisfiable, {}},
      {"bytes=2000-3000,5000-", Kind::unsatisfiable, {}},
      {"bytes=0-9,5-14", Kind::whole, {}},  // overlapping
      {"bytes=0-,-1", Kind::whole, {}},
      {"bytes=9-0", Kind::whole, {}},
      {"bytes=-", Kind::whole, {}},
      {"bytes=a-b", Kind::whole, {}},
      {"bytes=0-99999999999999999999999", Kind::whole, {}},
      {"items=0-9", Kind::whole, {}},
      {"bytes=", Kind::whole, {}},
  };
  for (const auto& c : cases) {
    // A header that cannot be read gives the whole file, while one that can be read but lies
    // wholly past the end is unsatisfiable. bytes=9-0 is therefore whole, and bytes=1000- on these
    // 1000 bytes is refused, since the last byte is 999.
    const RangeRequest asked = rangeRequest(c.header, 1000);
    EXPECT_EQ(asked.kind, c.kind) << c.header;
    EXPECT_EQ(asked.ranges, c.ranges) << c.header;
  }
  EXPECT_EQ(rangeRequest("bytes=0-0", 0).kind, Kind::whole);  // an empty file: nothing to choose
  // Bombs: thousands of ranges, or more than a few, never multiply the file.
  std::string bomb = "bytes=";
  for (int i = 0; i < 4000; ++i) bomb += "-,";
  EXPECT_EQ(rangeRequest(bomb, 1000).kind, Kind::whole);
  std::string many = "bytes=";
  // The loop runs once more than the limit, so it asks for one range too many. The ranges are 0-1,
  // 10-11, 20-21 and so on, which are well formed and do not overlap: their number is what turns
  // the answer into the whole file.
  for (std::size_t i = 0; i <= kMaxRanges; ++i) many += std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1) + ",";
  EXPECT_EQ(rangeRequest(many, 1000).kind, Kind::whole);
}

TEST(ServeValidators, DatesAndEntityTags) {
  // Seconds since 1970 and the date in GMT are turned into each other, which pins both directions
  // to the same example.
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parsedHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Only the one fixed form is read. The two older spellings of a date are refused, and so are a
  // month that does not exist and an hour past 23.
  for (const auto bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                         "Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_FALSE(parsedHttpDate(bad).has_value()) << bad;
  // The first argument is the client's header, the second the tag the server holds. The header may
  // be a list, a weak mark before a tag is ignored, and a star matches whatever the server has. An
  // empty header matches nothing.
  EXPECT_TRUE(etagMatches("\"a\"", "\"a\""));
  EXPECT_TRUE(etagMatches("\"x\", W/\"a\"", "\"a\""));
  EXPECT_TRUE(etagMatches("*", "\"a\""));
  EXPECT_FALSE(etagMatches("\"b\"", "\"a\""));
  EXPECT_FALSE(etagMatches("", "\"a\""));
}

// ---- real requests ----

struct Reply {
  int status = 0;  // 0: the connection closed with no status line
  // A multimap keeps a header that was sent twice instead of dropping one of the two. Names are
  // compared exactly, so a header in another spelling counts as absent.
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    // A missing header and an empty one both give an empty string. A test that needs the header to
    // be there must check that the value is not empty.
    return found == headers.end() ? std::string() : found->second;
  }
};

// Opens a connection to this machine, or gives -1. The caller owns the descriptor and must close
// it.
int connectTo(int port) {
  // Closed on exec, so the programs that start() launches do not inherit it. An inherited copy
  // would keep the connection open after this process had closed its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the bytes. It gives up silently on an error, since a
// server may refuse and close before it has read everything, and the answer is what the test looks
// at. MSG_NOSIGNAL turns the signal for writing to a closed connection into an error, which would
// otherwise end the test process.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything the server sends until it closes the connection (or `limit` passes).
std::string readToClose(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string received;
  // The deadline is set once, so the limit covers the whole answer and a server that sends a
  // little at a time cannot stretch it.
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // The time left is checked before poll, because a negative timeout would make poll wait
    // without end.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // What has arrived is returned whether the server closed, the read failed or the time ran out.
  // Callers cannot tell these apart here; readUntilClosed further down can.
  return received;
}

Reply parseReply(const std::string& raw) {
  Reply reply;
  const auto headEnd = raw.find("\r\n\r\n");
  // Without a status line and a whole head the reply keeps status 0, which no expected status
  // equals.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
  // The text before the status code is nine characters long, so the code is the three characters
  // from position 9.
  reply.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    // getline stops at the line feed and leaves the carriage return at the end of the line; left
    // there, it would become part of the header's value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(": ");
    if (colon != std::string::npos) reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  // Everything after the blank line becomes the body, without a look at Content-Length. This suits
  // a connection that carries one answer; with several, the later ones would end up in this body,
  // so those tests count status lines or use readOneReply.
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

// Sends `request` as it stands and reads the reply to the connection's end.
Reply request(int port, std::string_view bytes) {
  // The reply is complete once the server closes, so requests should ask for that with Connection:
  // close. Otherwise this waits until the server closes by itself or five seconds pass.
  const int fd = connectTo(port);
  // An empty reply with status 0 stands for a failed connection, so the caller's check of the
  // status fails instead of the test going on with a bad descriptor.
  if (fd < 0) return {};
  sendAll(fd, bytes);
  Reply reply = parseReply(readToClose(fd));
  ::close(fd);
  return reply;
}

// The version a served page or index shows, from its reload script.
std::string shownVersion(const std::string& page) {
  // The version is read from the address the script asks for, up to its closing quote. It is made
  // of lower-case hex digits and hyphens, and is a plain 0 on the page for a missing file. An
  // empty string means the page has no reload script.
  std::smatch match;
  return std::regex_search(page, match, std::regex("\\?reload=([0-9a-f-]+)\"")) ? match[1].str() : std::string();
}

// The page as the program writes it: the served one without its reload script and nonce.
std::string withoutReload(std::string page) {
  // The script is found by its nonce of 32 hex digits. A script in the document itself carries no
  // such nonce, so it would stay and show up in the comparison.
  page = std::regex_replace(page, std::regex("<script nonce=\"[0-9a-f]{32}\">[^<]*</script>"), "");
  // The policy written inside a page's head, as in the GitHub dialect, gains an allowance for the
  // script. It is cut out as well, or such a page would still differ from the program's.
  return std::regex_replace(page, std::regex("; script-src 'nonce-[0-9a-f]{32}'; connect-src 'self'"), "");
}

// Makes the missing folders, then replaces the file's contents. The stream is a temporary, so it
// is flushed and closed at the end of its statement and a request sent next sees the whole text.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Put into the files that must not be served. The tests search the answers for it, so a leak is
// found whatever page or message it turns up in.
constexpr std::string_view kSecret = "TOP-SECRET-OUTSIDE";

// The program's page with the links to pages and folders carrying `query`, as a server gives it.
std::string carryingPage(const std::string& source, std::string_view name, std::string_view query,
                         RenderOptions options = {}, const PreviewStyle& style = {}) {
  // The rewrite is passed to nothing: it works by being alive while renderPage runs, so it needs a
  // name. An unnamed temporary would be gone before the rendering starts. The query is held as a
  // view, so its text must outlive this call.
  const AddressRewrite carry([query](std::string_view address) { return withCarriedQuery(address, query); });
  return renderPage(source, name, options, style);
}

// A served folder beside a folder that must stay private, and a server on a free port.
class ServeFixture : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, which share the folder, the server and the log. A test
  // that adds files leaves them for the tests after it, so new files need names of their own, and
  // the files written here should stay as they are.
  static void SetUpTestSuite() {
    // The process number keeps test programs that run at the same time apart. The removal after it
    // clears what an earlier run with the same number may have left.
    base_ = fs::temp_directory_path() / ("tolvu-serve-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    writeFile(root_ / "README.md",
              "# Read me\n\nSee [two](docs/two.md) and ![pic](docs/pic.png).\n\n| a |\n|---|\n| `#ff0000` |\n");
    writeFile(root_ / "docs" / "two.md", "# Two\n\nBack to [the start](../README.md).\n");
    // The length is given because the text holds zero bytes: eight bytes of signature, two zeros
    // and six letters make 16. From a plain literal the string would end at the first zero.
    writeFile(root_ / "docs" / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16));
    writeFile(root_ / "docs" / "data.bin", std::string("by\0tes", 6));
    // No extension and no well-known name, so only the bytes can show that this is text. The
    // two-byte letter makes the check read UTF-8 and not just ASCII.
    writeFile(root_ / "docs" / "notes", "text by its bytes: caf\xC3\xA9\n");
    writeFile(root_ / "notes.txt", "plain notes");
    writeFile(root_ / "a b#c.md", "# Odd name\n");
    // Five times the size limit set below, for the tests of refused files.
    writeFile(root_ / "big.md", std::string(5000, 'x'));
    // A thousand letters in a repeating alphabet, so the bytes of a range can be compared with the
    // same stretch of the file. The .bin name says nothing about the type, but the bytes are text,
    // which is why the parts of a range are labelled text/plain later.
    std::string range;
    for (int i = 0; i < 1000; ++i) range += static_cast<char>('a' + i % 26);
    writeFile(root_ / "range.bin", range);
    writeFile(root_ / "page.html", "<!doctype html><p>a page</p>");
    writeFile(root_ / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    writeFile(root_ / ".env", std::string("KEY=") + std::string(kSecret));
    writeFile(root_ / ".git" / "config", std::string(kSecret));
    writeFile(base_ / "outside" / "secret.md", std::string(kSecret));
    // This folder's name begins with the served folder's name. A check that merely compared the
    // start of the two paths would take it for a part of the root.
    writeFile(base_ / "root-sibling" / "secret.md", std::string(kSecret));
    // The links cover the ways out and in: a folder and a file beside the root, a system file, a
    // page inside the root, which is served, and a hidden folder inside the root, which must stay
    // hidden under its other name.
    fs::create_directory_symlink("../outside", root_ / "link-out");
    fs::create_symlink("../outside/secret.md", root_ / "secret-link.md");
    fs::create_symlink("/etc/passwd", root_ / "passwd.md");
    fs::create_symlink("README.md", root_ / "inside-link.md");
    fs::create_directory_symlink(".git", root_ / "git-link");
    ::mkfifo((root_ / "pipe.md").c_str(), 0600);

    ServeSettings settings;
    settings.folder = root_.string();
    // Port 0 lets the system pick a free port; bind returns the one it got. Test programs running
    // side by side therefore do not collide.
    settings.port = 0;
    settings.maxSize = 1000;
    // Short enough that the tests of slow heads end quickly. The checks for status 408 and the
    // byte-by-byte client below are built around this time.
    settings.headTimeout = 700ms;
    settings.reload = false;  // pages exactly the program's (--no-reload --no-nav); live reload and
    settings.nav = false;     // the navigation have their own tests
    log_ = std::tmpfile();
    server_ = new PreviewServer(settings, log_);
    const auto bound = server_->bind();
    // bind gives a port or a message. The message is streamed only when the assertion fails, so
    // std::get for the string is not reached when the result holds a port.
    ASSERT_TRUE(std::holds_alternative<int>(bound)) << std::get<std::string>(bound);
    port_ = std::get<int>(bound);
    // run does not return until the server is stopped, so it has a thread of its own. The future
    // is kept, because its get is how the tear-down waits for that thread.
    running_ = std::async(std::launch::async, [] { server_->run(); });
  }
  static void TearDownTestSuite() {
    // The order matters: stop makes run return, get waits until it has, and only then may the
    // server be deleted and the log it writes to be closed. Removing the folder takes away the
    // links themselves and not what they point to.
    server_->stop();
    running_.get();
    delete server_;
    std::fclose(log_);
    fs::remove_all(base_);
  }

  static Reply get(std::string_view target, std::string_view extraHeaders = "") {
    // The target is sent as it stands, with no escaping, so that tests can send malformed ones.
    // Extra headers must each end with their own line break, because only the blank line that ends
    // the head is added after them.
    return request(port_, "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                              "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n");
  }

  static inline fs::path base_, root_;
  static inline PreviewServer* server_ = nullptr;
  static inline std::future<void> running_;
  static inline std::FILE* log_ = nullptr;
  static inline int port_ = 0;
};

// The whole policy is compared, not parts of it. It therefore fits pages from a server without
// live reload; with reload on, a script allowance is added to the end and the tests there check
// that themselves.
void expectSecurityHeaders(const Reply& reply, std::string_view what) {
  EXPECT_EQ(reply.header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; img-src * data:; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'none'")
      << what;
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer") << what;
}

TEST_F(ServeFixture, MarkdownPagesAreTheProgramsPagesInAnyStyle) {
  const std::string source = slurp(root_ / "README.md");
  const Reply page = get("/README.md");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The page must be the renderer's, byte for byte. This holds because the fixture switches live
  // reload and navigation off.
  EXPECT_EQ(page.body, renderPage(source, "README.md"));

  // What the program prints for the same file, byte for byte.
  const std::string printed = (base_ / "printed.html").string();
  ASSERT_EQ(std::system((std::string(TOLVU_BINARY) + " " + (root_ / "README.md").string() + " -o " + printed).c_str()),
            0);
  EXPECT_EQ(page.body, slurp(printed));

  PreviewStyle style;
  style.vision = ColorVision::deuteranopia;
  style.width = PreviewWidth::wide;
  style.font = PreviewFont::serif;
  style.size = 18;
  const Reply styled = get("/README.md?vision=deuteranopia&width=wide&font=serif&size=18");
  EXPECT_EQ(styled.status, 200);
  // The expected links carry the style in the server's own key order, which is not the order of
  // the request above.
  EXPECT_EQ(styled.body,
            carryingPage(source, "README.md", "font=serif&size=18&width=wide&vision=deuteranopia", {}, style));
  EXPECT_NE(styled.body.find("id=\"tolvu-deuteranopia\""), std::string::npos);

  // Edited between two requests: the second shows the edit.
  writeFile(root_ / "docs" / "edited.md", "first\n");
  // Asked for once before the second write, so a page kept from this request would be noticed when
  // the same address is asked for again.
  EXPECT_NE(get("/docs/edited.md").body.find("<p>first</p>"), std::string::npos);
  writeFile(root_ / "docs" / "edited.md", "second\n");
  EXPECT_NE(get("/docs/edited.md").body.find("<p>second</p>"), std::string::npos);

  // Sent as it is, whatever the client accepts: compressing costs more than it saves here.
  const Reply asked = get("/README.md", "Accept-Encoding: gzip, deflate, br\r\n");
  // An absent header reads as an empty string, so this says that no encoding was named; the
  // comparison with the plain page shows that none was applied either.
  EXPECT_EQ(asked.header("Content-Encoding"), "");
  EXPECT_EQ(asked.body, page.body);

  const Reply raw = get("/README.md?raw");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(raw.body, source);

  const Reply odd = get("/a%20b%23c.md");
  EXPECT_EQ(odd.status, 200);
  // The title comes from the decoded file name without its extension, although the document has a
  // heading of its own. The space and the hash sign show that decoding took place.
  EXPECT_NE(odd.body.find("<title>a b#c</title>"), std::string::npos);
  // The page of a link is named after the link, not after the file it points to; only the text is
  // the target's.
  EXPECT_EQ(get("/inside-link.md").body, renderPage(source, "inside-link.md"));

  for (const auto bad : {"/README.md?vision=red", "/README.md?size=0", "/README.md?width=Wide", "/?font=mono"}) {
    const Reply refused = get(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("Bad query"), std::string::npos) << bad;
  }
}

TEST_F(ServeFixture, PagesInEitherDialect) {
  const std::string source = slurp(root_ / "README.md");
  RenderOptions github;
  github.dialect = Dialect::github;
  const Reply page = get("/README.md?dialect=github");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, carryingPage(source, "README.md", "dialect=github", github));
  EXPECT_NE(page.body.find("Content-Security-Policy"), std::string::npos);
  // The two dialects give different pages under one path. With the same tag, a browser holding one
  // of them could be told that the other is unchanged.
  EXPECT_NE(page.header("ETag"), get("/README.md").header("ETag"));
  EXPECT_EQ(get("/README.md?dialect=markdown").status, 400);
  // GitHub's is not this server's default, so the way back needs no key at all: the address is the
  // bare folder.
  EXPECT_NE(get("/?dialect=github").body.find("<a href=\"./\">Show the pages in Tolvu's own dialect"),
            std::string::npos);
  EXPECT_NE(get("/").body.find("href=\"./?dialect=github\""), std::string::npos);
}

TEST_F(ServeFixture, FoldersGetAnIndexAndARedirectToTheirSlash) {
  const Reply index = get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_TRUE(index.body.starts_with("<!doctype html>")) << index.body.substr(0, 100);
  // Pages by their titles, other files by name; the README rendered under the listing.
  for (const auto shown : {"href=\"docs/\"", "href=\"a%20b%23c.md\">Odd name</a>", "href=\"inside-link.md\">Read me",
                           "href=\"big.md\">big.md</a>", "href=\"notes.txt\">notes.txt</a>", "href=\"page.html\""})
    EXPECT_NE(index.body.find(shown), std::string::npos) << shown;
  // The position is kept and used as the starting point of the searches below, so that they can
  // match only inside the rendered README and not in the listing above it.
  const auto readme = index.body.find("<section class=\"tolvu-readme\" aria-label=\"README.md\">\n<h1");
  EXPECT_NE(readme, std::string::npos) << index.body;
  EXPECT_NE(index.body.find(">Read me</h1>", readme), std::string::npos);
  // The README has a table of its own. The first closing tag in the page is the listing's, so its
  // being before this position shows that the listing comes first.
  EXPECT_LT(index.body.find("</table>"), readme);
  EXPECT_NE(index.body.find("<a href=\"docs/two.md\">two</a>", readme), std::string::npos);
  // Hidden names, links that lead outside and what is no regular file are not listed.
  for (const auto hidden : {".env", ".git", "link-out", "secret-link", "passwd.md", "git-link", "pipe.md"})
    EXPECT_EQ(index.body.find(hidden), std::string::npos) << hidden;

  const Reply docs = get("/docs/?vision=achromatopsia");
  EXPECT_EQ(docs.status, 200);
  EXPECT_NE(docs.body.find("href=\"two.md?vision=achromatopsia\""), std::string::npos);
  EXPECT_NE(docs.body.find("id=\"tolvu-achromatopsia\""), std::string::npos);

  // The query survives the redirect, and doubled slashes are reduced to one. That last point
  // matters because a browser reads a Location that starts with two slashes as the name of another
  // host.
  const struct {
    std::string_view target, location;
  } redirects[] = {{"/docs", "/docs/"}, {"/docs?width=wide", "/docs/?width=wide"}, {"//docs", "/docs/"}};
  for (const auto& r : redirects) {
    const Reply moved = get(r.target);
    EXPECT_EQ(moved.status, 301) << r.target;
    EXPECT_EQ(moved.header("Location"), r.location) << r.target;
  }
}

TEST_F(ServeFixture, OtherFilesAsTheyAreWithTheirMediaType) {
  const Reply picture = get("/docs/pic.png");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("Content-Type"), "image/png");
  // The picture holds zero bytes and line breaks, so an exact match shows that it was neither cut
  // at a zero nor changed as text.
  EXPECT_EQ(picture.body, slurp(root_ / "docs" / "pic.png"));
  EXPECT_EQ(get("/docs/data.bin").header("Content-Type"), "application/octet-stream");
  // Text, by its name or by its bytes: shown as text, never sniffed as anything else.
  for (const auto text : {"/notes.txt", "/docs/notes"}) {
    const Reply shown = get(text);
    EXPECT_EQ(shown.header("Content-Type"), "text/plain; charset=utf-8") << text;
    EXPECT_EQ(shown.header("X-Content-Type-Options"), "nosniff") << text;
  }
  EXPECT_EQ(get("/notes.txt").body, "plain notes");
  // The icon browsers ask for by themselves: nothing, rather than an error in the console.
  EXPECT_EQ(get("/favicon.ico").status, 204);
  // The empty answer is for the icon no file provides. A real icon, here in a subfolder, is served
  // like other files.
  writeFile(root_ / "docs" / "favicon.ico", "icon");
  EXPECT_EQ(get("/docs/favicon.ico").body, "icon");
  EXPECT_EQ(get("/docs/favicon.ico").header("Content-Type"), "image/vnd.microsoft.icon");
}

TEST_F(ServeFixture, NothingOutsideTheFolderNorHidden) {
  // The same few places are asked for in many spellings: plain, escaped once, escaped twice, with
  // backslashes, with a zero byte, as a full address, through links and by hidden names. The named
  // pipe is here because opening one to read would wait for a writer, and the last row puts a
  // slash after a file.
  const std::string_view targets[] = {
      "/../outside/secret.md",
      "/docs/../../outside/secret.md",
      "/%2e%2e/outside/secret.md",
      "/%2E%2E%2Foutside%2Fsecret.md",
      "/docs/%2e%2e/%2e%2e/outside/secret.md",
      "/%252e%252e/outside/secret.md",
      "/..%5coutside%5csecret.md",
      "/..\\outside\\secret.md",
      "/%2e%2e%5coutside%5csecret.md",
      "/../root-sibling/secret.md",
      "/README.md%00.png",
      "/%00",
      "//etc/passwd",
      "/etc/passwd",
      "http://localhost/../outside/secret.md",
      "/link-out/secret.md",
      "/link-out/",
      "/secret-link.md",
      "/secret-link.md?raw",
      "/passwd.md",
      "/.env",
      "/.git/config",
      "/.git/",
      "/%2egit/config",
      "/docs/../.env",
      "/git-link/config",
      "/pipe.md",
      "/missing.md",
      "/README.md/",
  };
  for (const std::string_view target : targets) {
    const Reply reply = get(target);
    // Any of the three refusals will do, since the stage at which a target is turned away depends
    // on its spelling. What counts is that neither text from outside appears, the marker or the
    // start of the system's user list.
    EXPECT_TRUE(reply.status == 404 || reply.status == 403 || reply.status == 400) << target << " " << reply.status;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
    expectSecurityHeaders(reply, target);
  }
}

TEST_F(ServeFixture, OnlyThisMachinesHostNames) {
  const std::string port = std::to_string(port_);
  const struct {
    std::string host;
    int status;
  } cases[] = {{"localhost", 200},
               {"localhost:" + port, 200},
               {"127.0.0.1:" + port, 200},
               {"[::1]:" + port, 200},
               {"LOCALHOST:" + port, 200},
               {"evil.example", 421},
               {"evil.example:" + port, 421},
               {"localhost:1", 421},
               {"localhost.evil.example:" + port, 421}};
  for (const auto& c : cases) {
    const Reply reply = request(port_, "GET /README.md HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.host;
    if (c.status != 200) {
      EXPECT_EQ(reply.body.find("Read me"), std::string::npos) << c.host;
    }
  }
  // HTTP/1.1 requires a Host header, so its absence is a malformed request. HTTP/1.0 does not, and
  // such a request is still answered.
  EXPECT_EQ(request(port_, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").status, 400);
  EXPECT_EQ(request(port_, "GET / HTTP/1.0\r\n\r\n").status, 200);
}

TEST_F(ServeFixture, GetAndHeadOnlyWithSecurityHeadersEverywhere) {
  for (const auto method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const Reply reply = request(port_, std::string(method) +
                                           " /README.md HTTP/1.1\r\nHost: localhost\r\n"
                                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 405) << method;
    // A 405 has to say which methods are allowed, so the header is checked along with the status.
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
  }
  const Reply full = get("/README.md");
  const Reply head = request(port_, "HEAD /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD must announce the length that GET would send while sending no body. The page is fetched
  // with GET first to have that number.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(full.body.size()));
  for (const auto target :
       {"/", "/README.md", "/docs/pic.png", "/docs", "/README.md?raw", "/big.md", "/README.md?size=x"})
    expectSecurityHeaders(get(target), target);
  expectSecurityHeaders(head, "HEAD");
}

TEST_F(ServeFixture, FilesOverTheLimitAreRefused) {
  const Reply big = get("/big.md");
  // The refusal covers both views of the document: reading it raw is no way round the limit.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body.find("xxxx"), std::string::npos);
  EXPECT_EQ(get("/big.md?raw").status, 413);
}

TEST_F(ServeFixture, MalformedRequestsNeverStopTheServer) {
  // These two grow without the end that the server waits for at first: one within a single line,
  // the other through 20,000 small headers that are each harmless in size.
  const std::string hugeLine = "GET /" + std::string(200000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string endlessHeaders = "GET / HTTP/1.1\r\nHost: localhost\r\n";
  for (int i = 0; i < 20000; ++i) endlessHeaders += "X-Filler-" + std::to_string(i) + ": yes\r\n";
  // Two of these are built with explicit lengths because they contain zero bytes. They range from
  // another protocol's first bytes through broken request lines and headers to a head that stops
  // halfway.
  const std::string garbage[] = {
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello
      "\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n",
      "GET /README.md\r\n\r\n",
      "BREW /pot HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nRange: bytes=zz\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
      std::string("GET /\0\0 HTTP/1.1\r\nHost: localhost\r\n\r\n", 38),
      "GET /" + std::string(9000, '%') + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET /?" + std::string(9000, '&') + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(20000, 'v') + "\r\n\r\n",
      hugeLine,
      endlessHeaders,
      "GET / HTTP/1.1\r\nHost: loc",  // truncated, then closed
  };
  for (const std::string& bytes : garbage) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    const std::string answer = readToClose(fd, 3000ms);
    ::close(fd);
    // A silent close is accepted as an answer to garbage. If anything does come back, it has to be
    // a proper status line.
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer.substr(0, 80);
    }
    EXPECT_EQ(answer.find(kSecret), std::string::npos);
  }
  // The point of the loop above is this request: after all of the garbage the server still gives
  // the same page as before.
  const Reply normal = get("/README.md");
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(normal.body, renderPage(slurp(root_ / "README.md"), "README.md"));
}

TEST_F(ServeFixture, SlowAndSilentClientsCannotHoldTheServer) {
  // Ten times as many silent connections as there are workers, and one that sends a byte at a
  // time, each byte well within any per-read timeout.
  std::vector<int> silent;
  for (int i = 0; i < 160; ++i) silent.push_back(connectTo(port_));
  const int dribbler = connectTo(port_);
  ASSERT_GE(dribbler, 0);
  const auto start = std::chrono::steady_clock::now();
  // The page must come while the silent connections are still open, which would fail if each of
  // them took a worker for as long as it said nothing.
  const Reply normal = get("/README.md");
  EXPECT_EQ(normal.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the silent connections held the workers";

  // The head must be whole within its time (700 ms here): the dribbler is cut off long before
  // its 45 bytes are out.
  const std::string request = "GET /README.md HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string answer;
  for (const char c : request) {
    if (::send(dribbler, &c, 1, MSG_NOSIGNAL) != 1) break;
    // The short wait does two jobs: it is the pause between two bytes, and it picks up the refusal
    // as soon as there is one.
    answer += readToClose(dribbler, 150ms);
    if (!answer.empty()) break;
  }
  ::close(dribbler);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (const int fd : silent) {
    // The silent clients are told why as well: their connections end with the same status rather
    // than being dropped without a word.
    EXPECT_TRUE(readToClose(fd, 3000ms).starts_with("HTTP/1.1 408 "));
    ::close(fd);
  }
}

TEST_F(ServeFixture, KeepAliveAndPipelinedRequests) {
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  // No Connection header, so in HTTP/1.1 the connection stays open after it. The third request in
  // the same write asks for the close, which is what lets readToClose return without waiting for
  // its limit.
  const std::string one = "GET /notes.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
  sendAll(fd, one + one + "GET /notes.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string answers = readToClose(fd);
  ::close(fd);
  // Three status lines mean that the requests arriving together were each answered, and that none
  // was lost in what the server had read ahead.
  EXPECT_EQ(countOf(answers, "HTTP/1.1 200 OK"), 3u) << answers;
}

TEST_F(ServeFixture, ConcurrentRequestsAllGetTheirPage) {
  const std::string expected = renderPage(slurp(root_ / "README.md"), "README.md");
  std::vector<std::future<int>> clients;
  for (int c = 0; c < 16; ++c)
    clients.push_back(std::async(std::launch::async, [&expected] {
      int good = 0;
      // Whole pages are compared, so an answer mixed up with another client's counts as a failure
      // just as a refused one does.
      for (int i = 0; i < 10; ++i) good += get("/README.md").body == expected;
      return good;
    }));
  for (auto& client : clients) EXPECT_EQ(client.get(), 10);
}

// The GitHub dialect's parser shares one table of characters across the process (see the C API's
// test of threads): pages rendered at once on the server's workers must each be the page alone.
TEST_F(ServeFixture, ConcurrentGithubPagesAreAllTheSamePage) {
  const std::string source = githubExtensionsDocument(11);
  // A larger document would be refused with 413, and every comparison below would fail for a
  // reason that has nothing to do with threads.
  ASSERT_LT(source.size(), 1000u);  // the fixture's size limit
  writeFile(root_ / "docs" / "struck.md", source);
  RenderOptions github;
  github.dialect = Dialect::github;
  const std::string expected = renderPage(source, "struck.md", github);
  // Two struck passages for each of the 11 repetitions asked for. If the extension were not
  // active, the expected page would have none, and the comparison would prove nothing about it.
  ASSERT_EQ(countOf(expected, "<del>"), 22u);
  std::vector<std::future<int>> clients;
  for (int c = 0; c < 16; ++c)
    clients.push_back(std::async(std::launch::async, [&expected] {
      int good = 0;
      for (int i = 0; i < 20; ++i) good += get("/docs/struck.md?dialect=github").body == expected;
      return good;
    }));
  int good = 0;
  // The results are added up after all clients have been waited for, so the failure message gives
  // the total out of 320 and not just the first client that fell short.
  for (auto& client : clients) good += client.get();
  EXPECT_EQ(good, 16 * 20);
}

// One answer from a kept-alive connection: its head, then as many bytes as its Content-Length says.
Reply readOneReply(int fd) {
  std::string received;
  char buffer[65536];
  std::size_t headEnd;
  // Reads until the blank line, in whatever pieces the head arrives. Each wait has five seconds of
  // its own; an error, a close or a timeout gives an empty reply with status 0.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return {};
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    received.append(buffer, static_cast<std::size_t>(got));
  }
  Reply reply = parseReply(received);
  // The leading zero makes an absent header read as 0, where std::stoul would throw on an empty
  // string. In front of a real number it changes nothing: 0512 is still 512 in base ten.
  const std::size_t length = std::stoul("0" + reply.header("Content-Length"));
  // The body already holds whatever came in together with the head, so only the rest is read here.
  while (reply.body.size() < length) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return {};
    // Asks for no more than is missing, so that these reads cannot take the beginning of a
    // following answer.
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, length - reply.body.size()), 0);
    if (got <= 0) return {};
    reply.body.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

TEST_F(ServeFixture, RangesNeverMultiplyTheFile) {
  const std::string bytes = slurp(root_ / "range.bin");
  std::string bomb = "Range: bytes=";
  for (int i = 0; i < 4000; ++i) bomb += "-,";
  // Two hundred times the whole file in one header. If honoured, an answer to this short request
  // would be 200,000 bytes long.
  std::string overlapping = "Range: bytes=";
  for (int i = 0; i < 200; ++i) overlapping += "0-999,";
  // The last entry is a valid single range tied to a tag that the file does not have. The client's
  // earlier part is then taken to be from another version, so it gets the whole file.
  for (const std::string& ranges : {bomb, overlapping, std::string("Range: bytes=0-9,5-14"),
                                    std::string("Range: bytes=0-9\r\nIf-Range: \"another\"")}) {
    const Reply whole = get("/range.bin", ranges + "\r\n");
    EXPECT_EQ(whole.status, 200) << ranges.substr(0, 40);
    EXPECT_EQ(whole.body, bytes) << ranges.substr(0, 40);
  }

  const Reply one = get("/range.bin", "Range: bytes=10-19\r\n");
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.header("Content-Range"), "bytes 10-19/1000");
  // Both ends are inclusive: 10-19 is ten bytes, starting at offset 10.
  EXPECT_EQ(one.body, bytes.substr(10, 10));
  EXPECT_EQ(get("/range.bin", "Range: bytes=-5\r\n").body, bytes.substr(995));

  // Asked for with the later range first. The parts come back in the order of the file, 0-1 before
  // 998-999.
  const Reply two = get("/range.bin", "Range: bytes=998-999,0-1\r\n");
  EXPECT_EQ(two.status, 206);
  const std::string type = two.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is chosen by the server, so it is taken from the header and used to build the
  // expected body below. That body is compared whole, which fixes the line breaks around the parts
  // too.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(two.body, "\r\n--" + boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/1000\r\n\r\n" +
                          bytes.substr(0, 2) + "\r\n--" + boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 998-999/1000\r\n\r\n" +
                          bytes.substr(998) + "\r\n--" + boundary + "--\r\n");

  const Reply beyond = get("/range.bin", "Range: bytes=5000-\r\n");
  EXPECT_EQ(beyond.status, 416);
  // With no part to send, the header still gives the file's size, so that the client can ask again
  // within it.
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");
  // A page is made on request: it is always sent whole.
  EXPECT_EQ(get("/README.md", "Range: bytes=0-9\r\n").status, 200);
}

TEST_F(ServeFixture, UnchangedFilesAndPagesAnswer304) {
  const Reply page = get("/README.md");
  const std::string tag = page.header("ETag");
  ASSERT_FALSE(tag.empty());
  const Reply same = get("/README.md", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.header("ETag"), tag);
  // An answer without a body may name the length of the page it stands for. A 0 here would tell a
  // cache that the page is empty.
  EXPECT_EQ(same.header("Content-Length"), std::to_string(page.body.size()));  // the page's, or none
  // Another style is another page.
  EXPECT_EQ(get("/README.md?vision=protanopia", "If-None-Match: " + tag + "\r\n").status, 200);

  const Reply picture = get("/docs/pic.png");
  const std::string modified = picture.header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  const Reply unchanged = get("/docs/pic.png", "If-None-Match: " + picture.header("ETag") + "\r\n");
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.header("Content-Length"), std::to_string(picture.body.size()));
  // The date is the server's own, so the file is not newer than it and nothing is sent. The line
  // after asks with a date from 1970, which the file is newer than.
  EXPECT_EQ(get("/docs/pic.png", "If-Modified-Since: " + modified + "\r\n").status, 304);
  EXPECT_EQ(get("/docs/pic.png", "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n").status, 200);

  // The two texts differ in length as well as in content, and they are written moments apart. The
  // old tag must not match after the second write.
  writeFile(root_ / "docs" / "changing.md", "one\n");
  const std::string before = get("/docs/changing.md").header("ETag");
  writeFile(root_ / "docs" / "changing.md", "two, longer\n");
  const Reply changed = get("/docs/changing.md", "If-None-Match: " + before + "\r\n");
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.body.find("two, longer"), std::string::npos);
}

TEST_F(ServeFixture, IndexLinksCarryOnlyTheParsedQuery) {
  const Reply plainIndex = get("/docs/");
  ASSERT_EQ(plainIndex.status, 200);
  // Markup as it stands, the same markup escaped, a very long value and a value equal to the
  // default. None of them changes the page by a byte: unknown keys are dropped and a default is
  // not carried.
  for (const std::string& query : {std::string("x=\"><b>INJ</b>"), std::string("x=%22%3E%3Cb%3EINJ%3C/b%3E"),
                                   "x=" + std::string(8000, 'a'), std::string("vision=normal&y=1")}) {
    const Reply index = get("/docs/?" + query);
    EXPECT_EQ(index.status, 200) << query.substr(0, 40);
    EXPECT_EQ(index.body, plainIndex.body) << query.substr(0, 40);
  }
  const Reply styled = get("/docs/?x=" + std::string(8000, 'a') + "&vision=protanopia");
  EXPECT_NE(styled.body.find("href=\"two.md?vision=protanopia\""), std::string::npos);
  // The 8000 letters would show in the size if the links repeated them even once. The allowance of
  // 2000 bytes is for the style and for the one real key on each link.
  EXPECT_LT(styled.body.size(), plainIndex.body.size() + 2000);
  // The redirect is built by the same rule: the unknown key is gone and the known one remains.
  EXPECT_EQ(get("/docs?x=%22&width=wide").header("Location"), "/docs/?width=wide");
}

TEST_F(ServeFixture, AmbiguousHeadsAreRefusedAndTheConnectionCloses) {
  // Each is followed by a request that a party on the way might see as the next one.
  const std::string smuggled = "GET /README.md HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Each head can be read in two ways: two hosts, a length given twice, a space before the colon,
  // or a length together with chunks. Even two equal lengths are refused, which leaves no choice
  // to make about where the body ends.
  const std::string heads[] = {
      "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length : 5\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : localhost\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
  };
  for (const std::string& head : heads) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    sendAll(fd, head + smuggled);
    const std::string answer = readToClose(fd, 3000ms);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << head << answer.substr(0, 60);
    // One status line means that the request sent right behind the refused head was not answered.
    // After a head that cannot be read with certainty there is no known place where the next
    // request begins.
    EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1u) << head;
  }
  // A body is never read: the answer comes, and nothing after it is taken as a request.
  const int fd = connectTo(port_);
  // The announced length covers the first copy of the extra request exactly, which makes it the
  // body; the second copy lies beyond it. Neither may be answered, and the single status line
  // below checks both.
  sendAll(fd, "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
                  smuggled + smuggled);
  const std::string answer = readToClose(fd, 3000ms);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << answer.substr(0, 60);
  EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1u);
}

TEST_F(ServeFixture, KeptAliveAnswersComeWithoutDelay) {
  // Head and body held back for an acknowledgement would cost 40 ms an answer.
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::vector<double> milliseconds;
  for (int i = 0; i < 21; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sendAll(fd, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The connection stays open, so the answer is read by its length. Waiting for the close would
    // measure the server's patience instead.
    ASSERT_EQ(readOneReply(fd).status, 200);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  std::sort(milliseconds.begin(), milliseconds.end());
  // The middle one of 21 sorted times, at index 10, so that a few slow rounds on a busy machine do
  // not fail the test. A delay on every answer would lift it to 40 ms, twice the bound.
  EXPECT_LT(milliseconds[milliseconds.size() / 2], 20.0);
}

TEST_F(ServeFixture, ServedDocumentsRunNoScriptAndReachNoOtherOrigin) {
  for (const auto target : {"/page.html", "/logo.svg"}) {
    const Reply document = get(target);
    EXPECT_EQ(document.status, 200) << target;
    const std::string policy = document.header("Content-Security-Policy");
    // These files can hold scripts of their own, so they get a policy that lets them load from
    // this server and forbids scripts outright. It differs from the policy of rendered pages, so
    // its directives are looked for one by one.
    for (const auto directive : {"default-src 'self'", "script-src 'none'", "object-src 'none'",
                                 "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"})
      EXPECT_NE(policy.find(directive), std::string::npos) << target << ": " << policy;
    EXPECT_EQ(policy.find('*'), std::string::npos) << target;
  }
  // A picture cannot run anything and keeps the common policy.
  expectSecurityHeaders(get("/docs/pic.png"), "pic.png");
}

TEST_F(ServeFixture, OneLogLinePerRequestThatCannotForgeLines) {
  get("/docs/two.md");
  // The target holds a raw escape character and a carriage return. Written to a terminal as they
  // are, they could clear the screen or overwrite the line.
  request(port_, "GET /a\x1b[2Jb\rc HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::fflush(log_);
  // The log is the one file the whole fixture writes to, so reading starts from its beginning and
  // also finds the lines of earlier tests. That is why the pattern below looks for its line after
  // any line break.
  std::rewind(log_);
  std::string log;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, log_)) log.append(buffer, got);
  EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)GET /docs/two\\.md 200 [0-9]+\\.[0-9] ms\n"))) << log;
  // Control characters appear as a backslash, an x and two hex digits, so the line stays one line.
  // The search after it covers the log of all the tests run so far.
  EXPECT_NE(log.find("GET /a\\x1B[2Jb\\x0Dc 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// ---- the program ----

struct Child {
  // The read ends of the program's two outputs belong to whoever started it. stopAndWait closes
  // both and collects the exit status; tests that expect the program to end by itself do that by
  // hand.
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Runs the program with `arguments`; `path`, when given, replaces PATH in its environment.
Child start(const std::vector<std::string>& arguments, const std::string& path = "") {
  // Everything the child needs is made before fork: this process has threads.
  std::string program = TOLVU_BINARY;
  // execve wants pointers to writable text. The copies give it that, and they live in this
  // function, so the pointers in argv are still valid when the child uses them.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  // The environment is passed on as it is, except that the old PATH is left out when a new one is
  // given. With both present, which of the two applies would be up to the reader.
  for (char** variable = environ; *variable; ++variable)
    if (path.empty() || std::string_view(*variable).rfind("PATH=", 0) != 0) environment.emplace_back(*variable);
  if (!path.empty()) environment.push_back("PATH=" + path);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Closed on exec, so the pipes of one child do not reach another. The copies that dup2 makes on
  // 1 and 2 lack that flag and survive into the program.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  // Between fork and exec the child may only make simple system calls, because another thread may
  // have held a lock when the process was copied. It leaves with _exit for the same reason, and
  // 127 says that the program could not be run.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its copies of the write ends. Otherwise its reads would not see the end
  // of the output once the program is gone.
  return {pid, out[0], err[0]};
}

// One line from `fd`, waiting at most `limit`.
std::string readLine(int fd, std::chrono::milliseconds limit = 10000ms) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  char c;
  // Waits in steps of 100 ms so that the deadline is noticed even when nothing arrives.
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    // One byte at a time, so that nothing after the line break is taken and a second call finds
    // the next line whole. The end of the output also ends the line, and a timeout returns what
    // there is.
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

int stopAndWait(const Child& child, int signal) {
  ::kill(child.pid, signal);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  ::close(child.err);
  // The program's own exit code, or 128 plus the signal that ended it, as a shell reports it. A
  // program that did not handle SIGTERM (15) would give 143, so a 0 shows that it stopped in its
  // own way.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ServeProgram, AnnouncesItsAddressLogsAndStopsCleanly) {
  const fs::path folder = fs::temp_directory_path() / ("tolvu-serve-program-" + std::to_string(::getpid()));
  writeFile(folder / "README.md", "# Hello\n");
  // One round for each way of stopping, with a new program each time, since the signal ends it.
  for (const int signal : {SIGTERM, SIGINT}) {
    const Child child =
        start({"serve", folder.string(), "--port", "0", "--vision", "protanopia", "--no-reload", "--no-nav"});
    ASSERT_GT(child.pid, 0);
    const std::string line = readLine(child.out);
    std::smatch match;
    // The line is matched from start to end, and the port the system chose is taken from it.
    // Reading the line is also how the test knows that the server is listening before it connects.
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex("Serving " + folder.string() + " at http://127\\.0\\.0\\.1:([0-9]+)/")))
        << line;
    const int port = std::stoi(match[1]);
    const Reply page = request(
        port, "GET /README.md HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    PreviewStyle style;
    style.vision = ColorVision::protanopia;
    // The style given on the command line is the base for pages, so a request without a query is
    // rendered with it.
    EXPECT_EQ(page.body, renderPage("# Hello\n", "README.md", {}, style));
    // The announcement goes to standard output and the requests to standard error, so a script can
    // read the address without the log in between.
    EXPECT_TRUE(readLine(child.err).starts_with("GET /README.md 200 "));
    EXPECT_EQ(stopAndWait(child, signal), 0);
  }

  // A request in flight when the signal comes is answered whole. The client reads nothing until
  // the answer has begun, and the page (about 6 MB) outgrows every socket buffer, so the server is
  // still writing when the signal comes.
  std::string longer;
  for (int i = 0; i < 90000; ++i) longer += "Line " + std::to_string(i) + " with *emphasis* and `code`.\n\n";
  writeFile(folder / "long.md", longer);
  const Child busy = start({"serve", folder.string(), "--port", "0", "--no-reload", "--no-nav"});
  const std::string announced = readLine(busy.out);
  // The port follows the last colon; stoi stops at the slash after it.
  const int busyPort = std::stoi(announced.substr(announced.rfind(':') + 1));
  const int fd = connectTo(busyPort);
  sendAll(fd, "GET /long.md HTTP/1.1\r\nHost: localhost\r\n\r\n");
  pollfd begun{fd, POLLIN, 0};
  // Waits up to two minutes for the first byte without reading it. Making the page takes a while,
  // and the signal must come after the answer has begun.
  ASSERT_EQ(::poll(&begun, 1, 120000), 1);
  ::kill(busy.pid, SIGTERM);
  // Gives the signal time to be handled before the client begins to read, so the rest of the page
  // is sent by a server that is already stopping.
  std::this_thread::sleep_for(100ms);
  const Reply answered = parseReply(readToClose(fd, 60000ms));
  ::close(fd);
  EXPECT_EQ(answered.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints a length and not megabytes of page.
  EXPECT_TRUE(answered.body == renderPage(longer, "long.md")) << answered.body.size() << " bytes";
  EXPECT_EQ(stopAndWait(busy, SIGTERM), 0);

  // --open hands the address to the desktop's opener (here a stand-in that notes it).
  const fs::path bin = folder.parent_path() / ("tolvu-serve-bin-" + std::to_string(::getpid()));
  const fs::path opened = bin / "opened";
  // The script writes its first argument without a line break, so the file can be compared with
  // the announced address directly. Its folder stands first in the PATH below, ahead of a real
  // opener.
  writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const Child opening = start({"serve", folder.string(), "--port", "0", "--open"}, bin.string() + ":/usr/bin:/bin");
  const std::string address = readLine(opening.out);
  // The opener runs as a process of its own, so its file may appear after the announcement. The
  // wait lasts at most five seconds, 100 times 50 ms.
  for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(address.substr(address.find(" at ") + 4), slurp(opened));
  EXPECT_EQ(stopAndWait(opening, SIGTERM), 0);
  fs::remove_all(bin);

  // Another address than loopback: a warning; a folder that is not one, or a port taken: exit 1.
  // Its start line names the addresses it answers to, this machine's, never 0.0.0.0.
  const Child open = start({"serve", folder.string(), "--port", "0", "--bind", "0.0.0.0"});
  const std::string line = readLine(open.out);
  EXPECT_TRUE(line.starts_with("Serving " + folder.string() + " at http://127.0.0.1:")) << line;
  EXPECT_EQ(line.find("0.0.0.0"), std::string::npos) << line;
  EXPECT_NE(readLine(open.err).find("visible to other machines on the network"), std::string::npos);
  // The text searched for is ten characters long, which puts the start of the port ten places
  // further on.
  const int openPort = std::stoi(line.substr(line.find("127.0.0.1:") + 10));
  // The wildcard address is something to listen on, not a name for this machine, so a request that
  // gives it as its host is refused even on a server bound to it.
  EXPECT_EQ(request(openPort, "GET / HTTP/1.1\r\nHost: 0.0.0.0:" + std::to_string(openPort) + "\r\n\r\n").status, 421);
  // A port taken: the way to a free one.
  const Child taken = start({"serve", folder.string(), "--port", std::to_string(openPort), "--bind", "0.0.0.0"});
  EXPECT_NE(readLine(taken.err).find("Address already in use (--port 0 picks a free port)"), std::string::npos);
  // Status 1 is the program's own. Had the signal ended it, stopAndWait would give 143.
  EXPECT_EQ(stopAndWait(taken, SIGTERM), 1);
  EXPECT_EQ(stopAndWait(open, SIGTERM), 0);

  // A document served alone.
  const Child alone = start({"serve", (folder / "README.md").string(), "--port", "0", "--no-reload"});
  const std::string aloneLine = readLine(alone.out);
  EXPECT_TRUE(aloneLine.starts_with("Serving " + (folder / "README.md").string() + " at http://127.0.0.1:"))
      << aloneLine;
  const int alonePort = std::stoi(aloneLine.substr(aloneLine.rfind(':') + 1));
  // A document served alone has no index, so the top of the site leads to the document.
  EXPECT_EQ(request(alonePort, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").header("Location"), "/README.md");
  EXPECT_EQ(stopAndWait(alone, SIGTERM), 0);

  const Child missing = start({"serve", (folder / "nowhere").string(), "--port", "0"});
  EXPECT_NE(readLine(missing.err).find("tolvu: cannot serve"), std::string::npos);
  int status = 0;
  ::waitpid(missing.pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ::close(missing.out);
  ::close(missing.err);
  fs::remove_all(folder);
}

}  // namespace

namespace {

TEST(ServeProgram, UsageErrorsExitTwoBeforeListening) {
  // Status 2 is for a command line that cannot be followed, as opposed to 1 for a server that
  // could not start. --prot is refused although it begins like --port, so options are not
  // completed from a part. The last row names a file that exists, the program itself, but is no
  // document.
  const struct {
    std::vector<std::string> arguments;
    std::string_view message;
  } cases[] = {
      {{"serve", "--port", "65536"}, "--port: '65536' is not a port from 0 to 65535"},
      {{"serve", "--port", "-1"}, "is not a port"},
      {{"serve", "--port", "1", "--port", "2"}, "--port given more than once"},
      {{"serve", "--max-size", "99999999999999999999999"}, "is not a number of bytes"},
      {{"serve", "--bind", ""}, "needs an address"},
      {{"serve", "--vision", "red"}, "normal, protanopia, deuteranopia, tritanopia, achromatopsia"},
      {{"serve", "--size", "inf"}, "not a number of pixels from 6 to 96"},
      {{"serve", "--size", "0.5"}, "not a number of pixels from 6 to 96"},
      {{"serve", "a", "b"}, "not expected"},
      {{"serve", "--bogus"}, "unknown option --bogus"},
      {{"serve", "repo", "--prot", "1"}, "unknown option --prot"},
      {{"serve", "--quiet", "--verbose"}, "--quiet and --verbose cannot both be given"},
      {{"serve", TOLVU_BINARY}, "is not a Markdown file"},
  };
  for (const auto& c : cases) {
    const Child child = start(c.arguments);
    // The message is read before the program is waited for, from its standard error. If the
    // program started to listen instead of refusing, the wait below would not end.
    const std::string message = readLine(child.err);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ::close(child.err);
    // Ending through a signal gives -1, which cannot be mistaken for a usage error.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << c.arguments.back();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

}  // namespace

// ---- attacks on the server's limits ----

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro and Clang through __has_feature. The test for
// the feature is nested because a preprocessor without __has_feature could not read it in the same
// condition.
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// A folder of its own for one test, removed at its end: a README and a large file that takes no room.
class AttackFolder {
 public:
  // The process number separates test programs and the counter separates the folders of one
  // program, so the first is called ...-0 and the next ...-1. A size of 0 leaves the large file
  // out.
  explicit AttackFolder(std::uintmax_t bigSize = 0)
      : path_(fs::temp_directory_path() /
              ("tolvu-serve-attack-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::remove_all(path_);
    writeFile(path_ / "README.md", "# Read me\n\nA page.\n");
    if (bigSize > 0) {
      writeFile(path_ / "big.bin", "");
      // Growing an empty file this way gives it its length without writing bytes, where the file
      // system supports holes. It reads as zeros, so tens of megabytes cost almost no disk space
      // or time.
      fs::resize_file(path_ / "big.bin", bigSize);
    }
  }
  ~AttackFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A server in this process, running until destroyed.
class RunningServer {
 public:
  // The server is given the log while it is constructed. That works because log_ is declared
  // before server_: members are made in the order of their declaration, not in the order of this
  // list.
  explicit RunningServer(ServeSettings settings) : log_(std::tmpfile()), server_(std::move(settings), log_) {
    const auto bound = server_.bind();
    // If binding fails, port stays 0, so a test should check that it is positive before it
    // connects.
    if (std::holds_alternative<int>(bound)) port = std::get<int>(bound);
    // The thread uses this object through its address, so the object must stay where it is for as
    // long as it lives.
    running_ = std::async(std::launch::async, [this] { server_.run(); });
  }
  ~RunningServer() {
    // stop, then get, then close: the running thread may write to the log until get returns. The
    // members themselves are destroyed after this body, when nothing uses them any more.
    server_.stop();
    running_.get();
    std::fclose(log_);
  }
  int port = 0;
  // What the server has logged so far.
  std::string logged() const {
    // Flushes what is still buffered, then reads from the start. The server goes on writing to the
    // same stream, so the position is put back at the end afterwards; without that, its next line
    // could land in the middle of the earlier ones.
    std::fflush(log_);
    std::string text;
    char buffer[4096];
    std::rewind(log_);
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, log_)) > 0;) text.append(buffer, got);
    std::fseek(log_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* log_;
  PreviewServer server_;
  std::future<void> running_;
};

// A connection that has asked for `target` and reads nothing yet; a small receive window, when
// asked for, makes the server's bytes wait in its own buffers rather than in this process's.
int askWithoutReading(int port, std::string_view target, bool smallWindow = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (smallWindow) {
    // Set before connecting, so that the small window is what the server sees from the first
    // packet on.
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The request leaves the connection open and the answer lies unread until the caller reads it.
  // The caller owns the descriptor.
  sendAll(fd, "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  return fd;
}

// Reads everything until the server closes the connection: the bytes read, or nullopt when it is
// still open after `limit`. `pause` between reads of at most `chunk` bytes makes a slow reader.
std::optional<std::size_t> readUntilClosed(int fd, std::chrono::milliseconds limit, std::size_t chunk = 1 << 20,
                                           std::chrono::milliseconds pause = 0ms) {
  std::vector<char> buffer(chunk);
  std::size_t total = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // Running out of time is reported as nullopt, which is how a test tells a connection that is
    // still held from one the server has cut.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // A reset counts as closed, like an orderly end: either way the server has let go of the
    // connection. The total includes the head of the answer.
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

TEST(ServeAttack, StalledAndTricklingReadersLockNobodyOut) {
  constexpr std::uintmax_t kSize = 48u << 20;
  const AttackFolder folder(kSize);
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  settings.stallTimeout = 2s;
  // One MiB a second. The tricklers below take at most 64 KiB every half second, 128 KiB a second,
  // which is an eighth of it. The grace of two seconds is how long they may be below it.
  settings.minimumRate = 1u << 20;
  settings.rateGrace = 2000ms;
  const RunningServer server(settings);
  ASSERT_GT(server.port, 0);

  std::vector<int> stalled;
  // These read nothing at all, so the stall limit is the rule that ends them, where the tricklers
  // below fall to the rate.
  for (int i = 0; i < 32; ++i) stalled.push_back(askWithoutReading(server.port, "/big.bin"));
  // 64 KiB at a time, every half second: steady, but far below the minimum rate.
  std::vector<std::future<std::optional<std::size_t>>> tricklers;
  for (int i = 0; i < 24; ++i)
    tricklers.push_back(std::async(std::launch::async, [&server] {
      const int fd = askWithoutReading(server.port, "/big.bin", true);
      const auto read = readUntilClosed(fd, 30000ms, 64 << 10, 500ms);
      ::close(fd);
      return read;
    }));

  const std::string page = "GET /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  // Twelve requests, at least 250 ms apart, cover three seconds or more: the time when all the
  // slow readers are still connected, and the moment after two seconds when their limits run out.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(250ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(server.port, page).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "request " << i;
  }
  // Every one of them is cut off before the end of the file.
  for (const int fd : stalled) {
    const auto read = readUntilClosed(fd, 10000ms);
    ::close(fd);
    ASSERT_TRUE(read.has_value()) << "a stalled reader still holds its connection";
    // Less than the file means that the server stopped on its own account. What is counted here
    // had been waiting in the buffers on the way.
    EXPECT_LT(*read, kSize);
  }
  for (auto& trickler : tricklers) {
    const auto read = trickler.get();
    ASSERT_TRUE(read.has_value()) << "a trickling reader still holds its connection";
    EXPECT_LT(*read, kSize);
  }
}

TEST(ServeAttack, AFullServerAnswers503) {
  const AttackFolder folder(16u << 20);
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  // A low limit, so that four connections are enough to use up the share of this one address. The
  // file is large so that an unread answer stays under way.
  settings.connectionsPerClient = 4;
  const RunningServer server(settings);
  // Every connection of the client is busy: an answer under way that it does not read.
  std::vector<int> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(askWithoutReading(server.port, "/big.bin"));
  // Gives the server time to take up the four requests. The fifth would otherwise race them for a
  // place.
  std::this_thread::sleep_for(200ms);
  const std::string page = "GET /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const Reply full = request(server.port, page);
  EXPECT_EQ(full.status, 503);
  // Tells the client that trying again in a second makes sense. The last request of this test does
  // so, once the places have been freed.
  EXPECT_EQ(full.header("Retry-After"), "1");
  for (const int fd : busy) ::close(fd);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(request(server.port, page).status, 200);
}

TEST(ServeAttack, AFolderExchangedWithALinkToTheRootNeverLeaksOutside) {
  const AttackFolder folder;
  const fs::path swap = folder.path() / "swap", link = folder.path() / "swap-link";
  // The same path exists on both sides: etc/passwd in this folder and, through the link, in the
  // real root. A request for it therefore has an answer either way, and the contents tell which
  // one was read.
  writeFile(swap / "etc" / "passwd", "inside\n");
  writeFile(swap / "inside.md", "# Inside\n");
  fs::create_directory_symlink("/", link);
  // Exchanging swaps the two names in one step, so there is no moment at which either is missing.
  // This first call also finds out whether the file system can do it at all; if not, the test is
  // skipped.
  if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system cannot exchange names: " << std::strerror(errno);
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  const RunningServer server(settings);

  std::atomic<bool> done{false};
  std::atomic<long> exchanges{0};
  std::thread exchanger([&] {
    while (!done)
      if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
  });
  // The clients ask for ten seconds. Hitting the moment between a check and an opening is a matter
  // of chance, so the test gets many tries.
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::vector<std::future<std::pair<int, int>>> clients;  // answers from inside, answers from outside
  for (int c = 0; c < 4; ++c)
    clients.push_back(std::async(std::launch::async, [&server, until] {
      int inside = 0, outside = 0;
      const char* targets[] = {"/swap/etc/passwd", "/swap/", "/swap/etc/"};
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const std::string target = targets[i % 3];
        const Reply reply =
            request(server.port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        // Refusals are expected while the name is the link, and they count for neither side.
        if (reply.status != 200) continue;
        // The file is recognised by its text. The listings are recognised by folders that are
        // usual in a system's root or in its etc and that this test did not make.
        const bool leaked = target == "/swap/etc/passwd" ? reply.body != "inside\n"
                                                         : reply.body.find("href=\"usr/\"") != std::string::npos ||
                                                               reply.body.find("href=\"apt/\"") != std::string::npos ||
                                                               reply.body.find("href=\"ssl/\"") != std::string::npos;
        ++(leaked ? outside : inside);
      }
      return std::pair{inside, outside};
    }));
  int inside = 0, outside = 0;
  for (auto& client : clients) {
    const auto [in, out] = client.get();
    inside += in;
    outside += out;
  }
  // Set only after the clients are done, so the exchanges go on for as long as anything is being
  // asked. The thread must be joined before its variables go out of scope.
  done = true;
  exchanger.join();
  EXPECT_EQ(outside, 0);
  // These two guard the result above it: zero leaks would mean nothing if no request had been
  // answered, or if the names had hardly been exchanged.
  EXPECT_GT(inside, 0);
  EXPECT_GT(exchanges.load(), 100);
}

// The peak resident memory of a process, in KiB.
long peakMemoryKiB(pid_t pid) {
  // The kernel keeps the highest resident size in the VmHWM line. It must be read while the
  // process is alive, before stopAndWait. The six characters cut off are the label, and stol skips
  // the blanks after it and ignores the unit.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int announcedPort(const Child& child) {
  const std::string line = readLine(child.out);
  const auto colon = line.rfind(':');
  // atoi stops at the slash that follows the port. No colon means no announcement, and the -1 then
  // fails the caller's check.
  return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

TEST(ServeProgram, FortyLargeDownloadsStayUnder256MiB) {
  // Forty downloads of 60 MiB are 2400 MiB in all, far beyond the bound, so the server can pass
  // only by sending the file in pieces.
  constexpr std::uintmax_t kSize = 60u << 20;
  const AttackFolder folder(kSize);
  const Child child = start({"serve", folder.path().string(), "--port", "0"});
  const int port = announcedPort(child);
  ASSERT_GT(port, 0);

  // HEAD comes from the file's metadata, without reading it.
  const auto start = std::chrono::steady_clock::now();
  const Reply head = request(port, "HEAD /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(head.body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  std::vector<std::future<std::optional<std::size_t>>> downloads;
  for (int i = 0; i < 40; ++i)
    downloads.push_back(std::async(std::launch::async, [port] {
      const int fd = connectTo(port);
      sendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
      const auto read = readUntilClosed(fd, 100000ms);
      ::close(fd);
      return read;
    }));
  for (auto& download : downloads) {
    const auto read = download.get();
    ASSERT_TRUE(read.has_value());
    // The count includes the head, so it must lie a little above the file's size. The upper bound
    // would catch bytes sent twice.
    EXPECT_GT(*read, kSize);  // the file and its head
    EXPECT_LT(*read, kSize + 1000);
  }
  // Under the sanitizers every allocation carries a shadow: the peak means nothing there.
  if (!kUnderSanitizer) {
    // Read before the program is stopped, while its peak can still be looked up.
    EXPECT_LT(peakMemoryKiB(child.pid), 256 * 1024);
  }
  EXPECT_EQ(stopAndWait(child, SIGTERM), 0);
}

TEST(ServeProgram, StopsWithinTwoSecondsWhateverTheClientsDo) {
  const AttackFolder folder(48u << 20);
  const Child child = start({"serve", folder.path().string(), "--port", "0"});
  const int port = announcedPort(child);
  ASSERT_GT(port, 0);
  std::vector<int> clients;
  // One kind of client for each state a connection can be in: answers that are not read,
  // connections that say nothing, heads that stop halfway and, further down, reload requests that
  // are being held.
  for (int i = 0; i < 8; ++i) clients.push_back(askWithoutReading(port, "/big.bin"));
  for (int i = 0; i < 8; ++i) clients.push_back(connectTo(port));
  for (int i = 0; i < 4; ++i) {
    clients.push_back(connectTo(port));
    sendAll(clients.back(), "GET /README.md HTTP/1.1\r\nHo");
  }
  // Pages waiting for a change (live reload is on).
  const std::string version =
      shownVersion(request(port, "GET /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").body);
  // Without a version the reload requests below would be malformed and refused at once, and the
  // stop would not be tested with held ones.
  ASSERT_NE(version, "");
  for (int i = 0; i < 4; ++i) clients.push_back(askWithoutReading(port, "/README.md?reload=" + version));
  // Lets the server take up all of these connections, so that the signal finds them in their
  // different states.
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stopAndWait(child, SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (const int fd : clients) ::close(fd);
}

}  // namespace

// ---- live reload ----

namespace {

// A reload request sent now from `from`, answered (and the connection closed) whenever the server
// decides.
class Waiting {
 public:
  Waiting(int port, const std::string& target, const char* from = "127.0.0.1") {
    // Binding the socket to an address of the 127 block before it connects makes the server see
    // another client, although everything stays on this machine. The port is still 0 at that
    // point, so the system picks one.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &address.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The same structure is used again, now for the server's end, so both port and address are
    // replaced after the bind.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    sendAll(fd_, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
  ~Waiting() { hangUp(); }
  // The object closes its descriptor in the destructor. A copy would close the same number a
  // second time, when it may already belong to another connection.
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  // True when an answer has begun to arrive within `limit`.
  bool answered(std::chrono::milliseconds limit) const {
    // poll only looks and takes nothing, so this can be asked repeatedly and reply still reads the
    // answer from its first byte.
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  }
  Reply reply(std::chrono::milliseconds limit = 5000ms) const { return parseReply(readToClose(fd_, limit)); }
  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    // The mark makes a second call do nothing, so a test may hang up early and leave the
    // destructor to run later.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

ServeSettings reloadSettings(const fs::path& folder) {
  ServeSettings settings;
  settings.folder = folder.string();
  settings.port = 0;
  // Longer than the stall limit, the grace and the head's time below. A held request that was
  // measured by one of those would be cut before this time is up.
  settings.reloadTimeout = 2500ms;
  // A change is reported once the files have been quiet for this long. The saves tested below
  // pause for 60 ms between their steps, so each of them counts as one change.
  settings.reloadQuiet = 300ms;
  settings.stallTimeout = 1s;  // held requests outlast the slow-client rules
  settings.rateGrace = 500ms;
  settings.headTimeout = 700ms;
  settings.nav = false;  // pages are the program's but for the script
  return settings;
}

Reply getFrom(int port, const std::string& target) {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// Every href in a page, in order.
std::vector<std::string> hrefsOf(const std::string& html) {
  static const std::regex pattern(R"re(href="([^"]*)")re");
  std::vector<std::string> found;
  // An empty iterator marks the end. The group taken is the text between the quotes, as written in
  // the page, with its entities left in place.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

std::string articleOf(const std::string& page) {
  // The last closing tag is used, so an article tag inside the document does not cut the result
  // short. The closing tag itself is left out, and a page without an article gives an empty
  // string.
  const auto start = page.find("<article id=\"content\">"), end = page.rfind("</article>");
  return start == std::string::npos || end == std::string::npos ? std::string() : page.substr(start, end - start);
}

class NavFolder : public AttackFolder {
 public:
  NavFolder() {
    // Replaces the plain README that the base class has already written.
    writeFile(path() / "README.md", "# Project\n\n[guide](docs/guide.md) ![pic](docs/pic.png)\n");
    writeFile(path() / "docs" / "guide.md",
              "<!--introduced_in=v0.10.0-->\n# The guide\n\n[two](chapter2.md#a) [up](../README.md) "
              "[ten](chapter10.md?x=1) [root](/docs/) [web](https://example.org/a.md)\n");
    // Chapters 2 and 10 show the natural order: sorted by their characters alone, chapter10.md
    // would come before chapter2.md. The second has its title in the underlined form, so both
    // kinds of heading are read.
    writeFile(path() / "docs" / "chapter2.md", "# Chapter two\n");
    writeFile(path() / "docs" / "chapter10.md", "Chapter ten\n===\n");
    writeFile(path() / "docs" / "index.md", "# Docs home\n\nWelcome.\n");
    writeFile(path() / "docs" / "evil.md", "# 1 <2 & <b>bold</b> <script>alert(1)</script>\n");
    writeFile(path() / "docs" / "pic.png", "png");
  }
};

TEST(ServeLog, ReloadRequestsOnlyWhenVerboseAndOnlyFailuresWhenQuiet) {
  const AttackFolder folder;
  for (const auto level :
       {ServeSettings::RequestLog::requests, ServeSettings::RequestLog::every, ServeSettings::RequestLog::failures}) {
    ServeSettings settings = reloadSettings(folder.path());
    settings.requestLog = level;
    const RunningServer server(settings);
    EXPECT_EQ(getFrom(server.port, "/README.md").status, 200);
    // The version matches no real page, so the request is not held. It still counts as a reload
    // request, which is what decides whether it is logged.
    EXPECT_EQ(getFrom(server.port, "/README.md?reload=0-0-0").status, 200);  // another version: at once
    EXPECT_EQ(getFrom(server.port, "/gone.md").status, 404);
    // The line may be written just after the answer has gone out, so the log is read a moment
    // later.
    std::this_thread::sleep_for(50ms);
    const std::string log = server.logged();
    const bool page = log.find("GET /README.md 200") != std::string::npos,
               reload = log.find("GET /README.md?reload=0-0-0 200") != std::string::npos,
               missing = log.find("GET /gone.md 404") != std::string::npos;
    // The levels add up: failures logs only the 404, requests adds the page, and every adds the
    // reload request.
    EXPECT_EQ(page, level != ServeSettings::RequestLog::failures) << log;
    EXPECT_EQ(reload, level == ServeSettings::RequestLog::every) << log;
    EXPECT_TRUE(missing) << log;
  }
}

TEST(ServeMissing, A404WithAWayBackThatReloadsWhenTheFileIsBack) {
  const AttackFolder folder;
  writeFile(folder.path() / "docs" / "here.md", "# Here\n");
  const RunningServer server(reloadSettings(folder.path()));
  const Reply missing = getFrom(server.port, "/docs/gone%3Cb%3E.md?width=wide");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(missing.body.find("<title>Not found</title>"), std::string::npos);
  EXPECT_TRUE(missing.body.starts_with("<!doctype html>\n<html lang=\"en\">"));
  // The name came in escaped, is decoded to look for the file, and is escaped again as HTML. Left
  // decoded, it would put a tag into the page.
  EXPECT_NE(missing.body.find("<code>/docs/gone&lt;b&gt;.md</code>"), std::string::npos) << missing.body;
  EXPECT_NE(missing.body.find("<a href=\"/docs/?width=wide\">Back to docs/</a>"), std::string::npos);
  EXPECT_NE(missing.body.find("<a href=\"/?width=wide\">To the top: " + folder.path().filename().string()),
            std::string::npos);
  // A missing file has the version 0. A request that waits with it asks to be told as soon as
  // there is any file of that name.
  EXPECT_EQ(shownVersion(missing.body), "0");
  // A folder above that is gone too: the nearest one that is there.
  EXPECT_NE(getFrom(server.port, "/docs/a/b/c.md").body.find("href=\"/docs/\">Back to docs/"), std::string::npos);
  // The tab recovers: its reload request waits in the folder until the file is back.
  const Waiting waiting(server.port, "/docs/gone.md?reload=0");
  EXPECT_FALSE(waiting.answered(300ms));
  // Makes the file the request is waiting for. The wait before it shows that the request was held
  // and not simply refused with 404.
  writeFile(folder.path() / "docs" / "gone.md", "# Back\n");
  ASSERT_TRUE(waiting.answered(1000ms));
  EXPECT_EQ(waiting.reply().status, 200);
  // An open page whose file goes reloads to say so.
  const std::string version = shownVersion(getFrom(server.port, "/docs/here.md").body);
  const Waiting open(server.port, "/docs/here.md?reload=" + version);
  EXPECT_FALSE(open.answered(300ms));
  fs::remove(folder.path() / "docs" / "here.md");
  ASSERT_TRUE(open.answered(1000ms));
  EXPECT_EQ(open.reply().status, 200);
  // Asked again with the old version when the file is already gone: there is nothing to wait for,
  // so the answer comes at once.
  EXPECT_EQ(getFrom(server.port, "/docs/here.md?reload=" + version).status, 200);
  // Without live reload: the same page, no script.
  ServeSettings off = reloadSettings(folder.path());
  off.reload = false;
  const RunningServer plainServer(off);
  const Reply plainMissing = getFrom(plainServer.port, "/nothing.md");
  EXPECT_EQ(plainMissing.status, 404);
  EXPECT_EQ(plainMissing.body.find("<script"), std::string::npos);
  EXPECT_NE(plainMissing.body.find("To the top"), std::string::npos);
}

TEST(ServeAlone, ADocumentWithOnlyTheFilesItRefersTo) {
  const AttackFolder folder;
  // One reference of each kind: an image, a plain link, a rooted address with a density, and a
  // path that goes up and down again and must be resolved before it is compared.
  writeFile(folder.path() / "solo.md",
            "<!-- for GitHub -->\n# Solo\n\n![p](img/p.png) [other](docs/other.md)\n\n"
            "<picture><source srcset=\"/wide.png 2x\"><img src=\"./img/../narrow.png\"></picture>\n");
  for (const auto name : {"img/p.png", "wide.png", "narrow.png", "unused.png", "docs/other.md", "docs/x.png"})
    writeFile(folder.path() / name, "file");
  ServeSettings settings = reloadSettings(folder.path());
  // Limits the server to this one document and what it shows, although the folder holds more
  // files. The navigation is on, to show which parts of it a lone document still gets.
  settings.onlyFile = "solo.md";
  settings.nav = true;
  const RunningServer server(settings);
  const Reply root = getFrom(server.port, "/?dialect=github");
  // A temporary redirect, unlike the 301 for a folder's missing slash, and it keeps the query.
  EXPECT_EQ(root.status, 302);
  EXPECT_EQ(root.header("Location"), "/solo.md?dialect=github");
  const Reply page = getFrom(server.port, "/solo.md");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<script nonce="), std::string::npos);  // with live reload
  // The switch and the notice, but no folder to find one's way in.
  EXPECT_NE(page.body.find("class=\"tolvu-notice\""), std::string::npos);
  EXPECT_EQ(page.body.find("aria-label=\"Breadcrumbs\""), std::string::npos);
  // Its images, in either dialect's reading; nothing else of the folder.
  for (const auto& [target, status] : std::vector<std::pair<std::string, int>>{{"/img/p.png", 200},
                                                                               {"/wide.png", 200},
                                                                               {"/narrow.png", 200},
                                                                               {"/unused.png", 404},
                                                                               {"/docs/other.md", 404},
                                                                               {"/docs/x.png", 404},
                                                                               {"/docs/", 404},
                                                                               {"/README.md", 404}})
    EXPECT_EQ(getFrom(server.port, target).status, status) << target;
  // Edited to refer to another: that one now, the old one no more.
  writeFile(folder.path() / "solo.md", "![u](unused.png)\n");
  // The list of allowed files follows the document as it is now, so saving it both opens up the
  // new image and closes the old one.
  EXPECT_EQ(getFrom(server.port, "/unused.png").status, 200);
  EXPECT_EQ(getFrom(server.port, "/img/p.png").status, 404);
}

TEST(ServeNav, TitlesAreReadOnlyFromWhatIsServed) {
  const AttackFolder folder;
  // Lies beside the test's folder, so that folder's clean-up does not reach it; this test removes
  // it at its end.
  const fs::path outside = folder.path().string() + "-outside";
  writeFile(outside / "secret.md", "# " + std::string(kSecret) + "\n");
  // The marker stands in the headings, because the navigation and the listing read a file's
  // heading to show it as the title. Reading one from a hidden or linked file would leak it
  // without the file ever being served.
  writeFile(folder.path() / ".hidden.md", "# " + std::string(kSecret) + " hidden\n");
  writeFile(folder.path() / ".git" / "HEAD.md", "# " + std::string(kSecret) + " git\n");
  fs::create_symlink(outside / "secret.md", folder.path() / "link.md");
  fs::create_directory_symlink(outside, folder.path() / "out");
  fs::create_symlink(".hidden.md", folder.path() / "to-hidden.md");
  ServeSettings settings = reloadSettings(folder.path());
  settings.nav = true;
  const RunningServer server(settings);
  for (const auto target : {"/", "/README.md", "/README.md?dialect=github", "/nothing.md"}) {
    const Reply reply = getFrom(server.port, target);
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
    // Not even the names may appear, whether in the listing, in the side list or on the page for a
    // missing file.
    for (const auto name : {"link.md", "out/", "to-hidden", ".hidden", ".git"})
      EXPECT_EQ(reply.body.find(name), std::string::npos) << target << ": " << name;
  }
  fs::remove_all(outside);
}

TEST(ServeNav, PagesKeepTheDialectAndCarryTheirNavigation) {
  const NavFolder folder;
  ServeSettings settings = reloadSettings(folder.path());
  settings.reload = false;
  settings.nav = true;
  const RunningServer server(settings);
  // The last part of the served folder's path is the name shown for the top of the site.
  const std::string site = folder.path().filename().string();

  const Reply github = getFrom(server.port, "/docs/guide.md?dialect=github");
  ASSERT_EQ(github.status, 200);
  EXPECT_EQ(github.header("ETag"), "");  // it shows its folder too: made afresh each time
  // Links to pages and folders of the server keep the dialect; others (the heading's own link
  // among them) are left as written.
  EXPECT_EQ(hrefsOf(articleOf(github.body)),
            (std::vector<std::string>{"#the-guide", "chapter2.md?dialect=github#a", "../README.md?dialect=github",
                                      "chapter10.md?x=1", "/docs/?dialect=github", "https://example.org/a.md"}));
  // Breadcrumbs from the folder's own name, the switch near the top, the side list in natural
  // order with the page marked, previous and next; and no script at all.
  const std::string top = github.body.substr(0, github.body.find("<article"));
  EXPECT_NE(
      top.find("<li><a href=\"../?dialect=github\">" + site + "</a></li>\n<li><a href=\"./?dialect=github\">docs"),
      std::string::npos)
      << top;
  EXPECT_NE(top.find("<a href=\"guide.md\">Tolvu's own</a> · <strong>GitHub's</strong>"), std::string::npos);
  // The positions of three titles give their order in the side list: chapter two, chapter ten,
  // then the index. Had one been missing, find would give the largest number, and the order alone
  // would not hold for the first two.
  const auto two = top.find(">Chapter two</a>"), ten = top.find(">Chapter ten</a>"), home = top.find(">Docs home</a>");
  EXPECT_TRUE(two < ten && ten < home) << top;
  EXPECT_NE(top.find("aria-current=\"page\">The guide</a>"), std::string::npos);
  EXPECT_EQ(top.find("class=\"tolvu-notice\""), std::string::npos);
  EXPECT_NE(github.body.find("rel=\"next\" class=\"tolvu-next\"><span>Next</span>Docs home"), std::string::npos);
  EXPECT_EQ(github.body.find("<script"), std::string::npos);
  EXPECT_EQ(github.body.find("alert(1)</script>"), std::string::npos);  // the untrusted title, escaped

  // In Tolvu's dialect, one quiet line offers GitHub's for the same page.
  const Reply tolvu = getFrom(server.port, "/docs/guide.md?width=wide");
  EXPECT_NE(tolvu.body.find("<p class=\"tolvu-notice\">This page holds Markdown that only GitHub's dialect reads. <a "
                            "href=\"guide.md?width=wide&amp;dialect=github\">"),
            std::string::npos);
  EXPECT_NE(tolvu.body.find("href=\"chapter2.md?width=wide#a\""), std::string::npos);
  // This chapter holds nothing that the two dialects read differently, so the line offering the
  // other one stays away.
  EXPECT_EQ(getFrom(server.port, "/docs/chapter2.md").body.find("class=\"tolvu-notice\""), std::string::npos);

  // The folder's page: its name, the listing by titles in natural order, its index.md under it.
  const Reply docs = getFrom(server.port, "/docs/?dialect=github");
  EXPECT_NE(docs.body.find("<title>docs</title>"), std::string::npos);
  EXPECT_TRUE(docs.body.starts_with("<!doctype html>\n<html lang=\"en\">")) << docs.body.substr(0, 40);
  EXPECT_TRUE(github.body.starts_with("<!doctype html>\n<html lang=\"und\">\n"));  // a document's language is its own
  const std::string listing = docs.body.substr(docs.body.find("<table"));
  EXPECT_LT(listing.find(">Chapter two</a>"), listing.find(">Chapter ten</a>"));
  // The title is the heading's text with its tags taken out and the rest escaped. The file's name
  // stands in a column of its own, so a title cannot pass for another file.
  EXPECT_NE(listing.find(">1 &lt;2 &amp; bold alert(1)</a></td><td class=\"tolvu-file\">evil.md"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("aria-label=\"index.md\">\n<h1"), std::string::npos);
  EXPECT_NE(listing.find("Welcome."), std::string::npos);
  EXPECT_EQ(docs.body.find("<script"), std::string::npos);
  const Reply root = getFrom(server.port, "/");
  EXPECT_NE(root.body.find("<title>" + site + "</title>"), std::string::npos);
  EXPECT_NE(root.body.find("<a href=\"docs/guide.md\">guide</a>"), std::string::npos);  // the README's own links

  // With live reload, its script is the only one.
  settings.reload = true;
  const RunningServer reloading(settings);
  const std::string page = getFrom(reloading.port, "/docs/guide.md").body;
  // The first and the last script are the same one, so there is at most one; the next line shows
  // that there is one, with a nonce.
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  EXPECT_NE(page.find("<script nonce="), std::string::npos);
}

TEST(ServeReload, PagesCarryOneScriptUnderAFreshNonceAndAreOtherwiseTheProgramsPages) {
  const AttackFolder folder;
  // Two ways to run a script from a document, a script element and an event handler. The policy
  // must allow neither, though it allows the server's script on the same page.
  writeFile(folder.path() / "raw.md", "# Raw\n\n<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>\n");
  const RunningServer server(reloadSettings(folder.path()));
  // Collects the nonces of all answers. The README is asked for twice in a row, since a nonce kept
  // per page instead of per answer would repeat there.
  std::set<std::string> nonces;
  for (const std::string target : {"/README.md", "/README.md", "/", "/raw.md?dialect=github"}) {
    const Reply page = getFrom(server.port, target);
    ASSERT_EQ(page.status, 200) << target;
    const std::string policy = page.header("Content-Security-Policy");
    std::smatch nonce;
    ASSERT_TRUE(
        std::regex_search(policy, nonce, std::regex("; script-src 'nonce-([0-9a-f]{32})'; connect-src 'self'$")))
        << target << ": " << policy;
    EXPECT_TRUE(
        policy.starts_with("default-src 'none'; style-src 'unsafe-inline'; img-src * data:; frame-ancestors "
                           "'none'; base-uri 'none'; form-action 'none'"))
        << policy;
    // insert reports whether the value was new, so a repeated nonce fails right here.
    EXPECT_TRUE(nonces.insert(nonce[1]).second) << "nonce repeated: " << nonce[1];
    // One script, the server's own: the document's raw HTML never carries the nonce.
    EXPECT_EQ(std::regex_replace(page.body, std::regex("[^<]+"), "").find("<script"),
              std::regex_replace(page.body, std::regex("[^<]+"), "").rfind("<script"))
        << target;
    EXPECT_NE(page.body.find("<script nonce=\"" + nonce[1].str() + "\">"), std::string::npos) << target;
    EXPECT_NE(shownVersion(page.body), "") << target;
    EXPECT_EQ(page.header("ETag"), "") << target;  // a cached copy would hold a stale nonce
  }
  EXPECT_EQ(withoutReload(getFrom(server.port, "/README.md").body), renderPage("# Read me\n\nA page.\n", "README.md"));
  // The GitHub dialect's own policy, in the head, allows the same script and nothing else.
  const Reply github = getFrom(server.port, "/raw.md?dialect=github");
  EXPECT_NE(github.body.find("img-src * data:; script-src 'nonce-"), std::string::npos);
  EXPECT_EQ(github.body.find("alert(1)</script>"), std::string::npos);
  RenderOptions options;
  options.dialect = Dialect::github;
  EXPECT_EQ(withoutReload(github.body), renderPage(slurp(folder.path() / "raw.md"), "raw.md", options));

  ServeSettings off = reloadSettings(folder.path());
  off.reload = false;
  const RunningServer plainServer(off);
  const Reply page = getFrom(plainServer.port, "/README.md");
  EXPECT_EQ(page.body, renderPage("# Read me\n\nA page.\n", "README.md"));
  EXPECT_EQ(page.header("Content-Security-Policy").find("script-src"), std::string::npos);
  // With no nonce in it, the page is the same for each request again and can have a tag.
  EXPECT_NE(page.header("ETag"), "");
  // Without live reload a reload request is an ordinary request for the page.
  EXPECT_EQ(getFrom(plainServer.port, "/README.md?reload=1-2-3").body, page.body);
}

TEST(ServeReload, AHeldRequestIsAnsweredOnceASaveIsWhole) {
  const AttackFolder folder;
  const fs::path file = folder.path() / "notes.md";
  // Each way of saving leaves a whole file at its end but passes through other states before that:
  // an empty file, half a text, or no file at all. The pauses of 60 ms stay well below the quiet
  // time of 300 ms, so a reload must not happen in between.
  const struct {
    std::string_view how;
    std::function<void()> save;
  } saves[] = {
      {"written in place", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << "# Saved in place\n"; }},
      {"truncated, then written in two parts",
       [&] {
         // Opening with trunc empties the file at once. From here until the last write, a page
         // made from it would be blank or cut short.
         std::ofstream out(file, std::ios::binary | std::ios::trunc);
         out.flush();
         std::this_thread::sleep_for(60ms);
         out << "# Saved ";
         out.flush();
         std::this_thread::sleep_for(60ms);
         out << "in parts\n";
       }},
      {"written to a temporary file, renamed over",
       [&] {
         writeFile(folder.path() / ".notes.md.swp", "# Saved by rename\n");
         // The rename puts the finished file in place in one step. The watched name then belongs
         // to a different file, so watching the old file itself would not be enough.
         fs::rename(folder.path() / ".notes.md.swp", file);
       }},
      {"removed, then written anew",
       [&] {
         fs::remove(file);
         std::this_thread::sleep_for(60ms);
         writeFile(file, "# Saved anew\n");
       }},
  };
  const RunningServer server(reloadSettings(folder.path()));
  for (const auto& save : saves) {
    // Each way starts from the same text, and the version is taken after it is in place, so the
    // request below waits for this round's save only.
    writeFile(file, "# Before\n");
    const std::string version = shownVersion(getFrom(server.port, "/notes.md").body);
    ASSERT_NE(version, "");
    const Waiting waiting(server.port, "/notes.md?reload=" + version);
    EXPECT_FALSE(waiting.answered(300ms)) << save.how;
    // An unrelated file in the same folder wakes nobody.
    writeFile(folder.path() / "other.md", "# Other\n");
    // Longer than the quiet time, so a wake caused by the other file would have arrived by now.
    EXPECT_FALSE(waiting.answered(500ms)) << save.how;
    const auto saved = std::chrono::steady_clock::now();
    save.save();
    ASSERT_TRUE(waiting.answered(1000ms)) << save.how;
    EXPECT_LT(std::chrono::steady_clock::now() - saved, 1000ms) << save.how;
    EXPECT_EQ(waiting.reply().status, 200) << save.how;
    // Woken once the save had fallen quiet: the page now is the whole new text.
    const std::string page = getFrom(server.port, "/notes.md").body;
    // The page is compared with the file read back from the disk, so the table does not have to
    // repeat the text each save leaves.
    EXPECT_EQ(withoutReload(page), renderPage(slurp(file), "notes.md")) << save.how;
    // The new page has to carry a new version. With the old one, its next reload request would be
    // answered at once and the browser would reload over and over.
    EXPECT_NE(shownVersion(page), version) << save.how;
    EXPECT_EQ(getFrom(server.port, "/notes.md?reload=" + version).status, 200) << "a stale version, at once";
  }

  // A link inside the folder is watched where its target lies.
  const std::string linked = shownVersion(getFrom(server.port, "/inside.md").body);
  fs::create_symlink("notes.md", folder.path() / "inside.md");
  const std::string version = shownVersion(getFrom(server.port, "/inside.md").body);
  // Taken before the link existed, so this is the version of the page for a missing file.
  EXPECT_EQ(linked, "0");  // the missing page's: any file there is news
  const Waiting waiting(server.port, "/inside.md?reload=" + version);
  EXPECT_FALSE(waiting.answered(300ms));
  // Changes the target and not the link, which itself stays as it was.
  writeFile(file, "# Through the link\n");
  ASSERT_TRUE(waiting.answered(1000ms));
  EXPECT_EQ(waiting.reply().status, 200);

  // A version that is empty, too long or made of other characters is refused as malformed. For a
  // hidden name the answer is 404, where a file that is simply missing gets 200: it is not even
  // said that there is something to wait for.
  for (const auto& [target, status] :
       std::vector<std::pair<std::string, int>>{{"/notes.md?reload=ZZ", 400},
                                                {"/notes.md?reload=", 400},
                                                {"/notes.md?reload=" + std::string(65, 'a'), 400},
                                                {"/missing.md?reload=1-2-3", 200},  // gone: say so
                                                {"/.env?reload=1-2-3", 404}})
    EXPECT_EQ(getFrom(server.port, target).status, status) << target;
}

TEST(ServeReload, APageWaitsForTheImagesItShowsToo) {
  const AttackFolder folder;
  // Two images that the page shows, one relative and one rooted, and a link that it only points
  // to. The images count as part of the page, the linked document does not.
  writeFile(folder.path() / "docs" / "pics.md", "# Pics\n\n![p](img/p.png) ![top](/top.png) [other](other.md)\n");
  writeFile(folder.path() / "docs" / "img" / "p.png", "one");
  writeFile(folder.path() / "top.png", "one");
  writeFile(folder.path() / "docs" / "img" / "unrelated.png", "one");
  const RunningServer server(reloadSettings(folder.path()));
  // The changes that must not wake anyone come first, then one for each image. The flag also
  // chooses how long to wait below.
  for (const auto& [change, wakes] : std::vector<std::pair<std::function<void()>, bool>>{
           {[&] { writeFile(folder.path() / "docs" / "img" / "unrelated.png", "two"); }, false},
           {[&] { writeFile(folder.path() / "docs" / "other.md", "# Not shown\n"); }, false},
           {[&] { writeFile(folder.path() / "docs" / "img" / "p.png", "two"); }, true},
           {[&] { writeFile(folder.path() / "top.png", "two"); }, true}}) {
    const Reply page = getFrom(server.port, "/docs/pics.md");
    const Waiting waiting(server.port, "/docs/pics.md?reload=" + shownVersion(page.body));
    EXPECT_FALSE(waiting.answered(300ms));
    change();
    // For a change that does not matter the wait is 700 ms, more than twice the quiet time, so a
    // wrong wake would still be seen.
    EXPECT_EQ(waiting.answered(wakes ? 1000ms : 700ms), wakes);
    if (wakes) {
      EXPECT_EQ(waiting.reply().status, 200);
    }
  }
}

TEST(ServeReload, AnIndexWaitsForFilesAddedOrRemoved) {
  const AttackFolder folder;
  const RunningServer server(reloadSettings(folder.path()));
  fs::create_directory(folder.path() / "docs");
  // Each step changes what the index shows, except for the hidden file. The steps build on each
  // other: the file renamed in the fourth is removed in the last.
  for (const auto& [change, listed] : std::vector<std::pair<std::function<void()>, bool>>{
           {[&] { writeFile(folder.path() / "docs" / "notes.txt", "listed by name"); }, true},
           {[&] { writeFile(folder.path() / "docs" / ".hidden.md", "not listed"); }, false},
           {[&] { writeFile(folder.path() / "docs" / "new.md", "# New\n"); }, true},
           {[&] { fs::rename(folder.path() / "docs" / "new.md", folder.path() / "docs" / "renamed.md"); }, true},
           {[&] { fs::create_directory(folder.path() / "docs" / "sub"); }, true},
           {[&] { fs::remove(folder.path() / "docs" / "renamed.md"); }, true}}) {
    const Reply index = getFrom(server.port, "/docs/");
    const Waiting waiting(server.port, "/docs/?reload=" + shownVersion(index.body));
    EXPECT_FALSE(waiting.answered(300ms));
    change();
    // The version is taken anew in every round, so the request waits for this round's change
    // alone.
    EXPECT_EQ(waiting.answered(listed ? 1000ms : 800ms), listed) << index.body;
    if (listed) {
      EXPECT_EQ(waiting.reply().status, 200);
    }
  }
  EXPECT_NE(getFrom(server.port, "/docs/").body.find("sub/"), std::string::npos);
}

TEST(ServeReload, HeldRequestsEndInTimeAreBoundedAndNeverCountAsSlow) {
  const AttackFolder folder;
  ServeSettings settings = reloadSettings(folder.path());
  // Small limits, so that three held requests fill the server: two from one address and one from
  // another.
  settings.reloadsPerClient = 2;
  settings.reloadsTotal = 3;
  const RunningServer server(settings);
  const std::string target = "/README.md?reload=" + shownVersion(getFrom(server.port, "/README.md").body);

  // Past the stall and rate limits (1 s) the request waits on; at its timeout it answers 204. Each
  // request is given time to be held before the next, which could otherwise overtake it.
  auto first = std::make_unique<Waiting>(server.port, target);
  std::this_thread::sleep_for(300ms);
  // Taken just before the second request is sent. That one is followed to its timeout, while the
  // first is hung up early.
  const auto start = std::chrono::steady_clock::now();
  const Waiting second(server.port, target);
  std::this_thread::sleep_for(300ms);
  // Refused for its address: there is still room for one more in all. The temporary is destroyed
  // with the statement, so it takes no place.
  EXPECT_EQ(Waiting(server.port, target).reply().status, 429) << "a third from the same client";
  const Waiting other(server.port, target, "127.0.0.2");
  std::this_thread::sleep_for(300ms);
  // This address holds nothing yet, so it is the total of three that refuses it.
  const Reply full = Waiting(server.port, target, "127.0.0.3").reply();
  EXPECT_EQ(full.status, 429) << "a fourth in all";
  EXPECT_EQ(full.header("Retry-After"), "1");
  // Pages still load while the client holds its share.
  EXPECT_EQ(getFrom(server.port, "/README.md").status, 200);

  // A client that hangs up frees its place at once.
  first->hangUp();
  std::this_thread::sleep_for(200ms);
  const Waiting third(server.port, target);
  // Still unanswered after 100 ms, so it was held. With the place not freed, a 429 would have come
  // at once.
  EXPECT_FALSE(third.answered(100ms));

  ASSERT_TRUE(second.answered(5000ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The timeout is 2500 ms; the bounds leave a little room below it for the clock and more above
  // it for a busy machine. Both lie past the limits of the slow-client rules.
  EXPECT_GE(waited, 2400ms);
  EXPECT_LT(waited, 4000ms);
  EXPECT_EQ(second.reply().status, 204);
  EXPECT_EQ(other.reply().status, 204);
}

TEST(ServeReload, StoppingAnswersHeldRequestsAtOnce) {
  const AttackFolder folder;
  ServeSettings settings = reloadSettings(folder.path());
  // Far longer than the test, so an early answer can only come from the stop.
  settings.reloadTimeout = 60s;
  auto server = std::make_unique<RunningServer>(settings);
  const std::string target = "/README.md?reload=" + shownVersion(getFrom(server->port, "/README.md").body);
  std::vector<std::unique_ptr<Waiting>> held;
  for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.3"})
    held.push_back(std::make_unique<Waiting>(server->port, target, from));
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  // Destroying the server runs its whole stop, including the wait for its thread. The time
  // measured is therefore until everything has ended, not just until it was asked to.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  // The answers are read after the server is gone. They had been sent before the connections
  // closed, and wait in the sockets on this side.
  for (const auto& waiting : held) EXPECT_EQ(waiting->reply(1000ms).status, 503);
}

TEST(ServeWatch, OneWatchPerFolderSharedByItsWaitersAndDroppedAfter) {
  const AttackFolder folder;
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ChangeWatch watch({8, 8, 5000ms, 50ms});
  int sockets[2][2];
  // Each pair stands in for a connection: the first end is given to the watch, the second is the
  // client's. Closing the client's end is how a hang-up is made here.
  for (auto& pair : sockets) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The outcome arrives on another thread, so each waiter gets a promise to pass it over. A
  // promise can be set once, so reporting the same waiter twice would raise an error.
  std::promise<ChangeWatch::Outcome> woken[2];
  const auto listed = [](const std::string&, bool) { return true; };
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(watch.hold(fd, "README.md", listed, sockets[i][0], "client",
                         [&woken, i](ChangeWatch::Outcome outcome) { woken[i].set_value(outcome); }),
              ChangeWatch::Held::held);
  // Two requests are waiting, but they share one watch on the folder.
  EXPECT_EQ(watch.load(), std::make_pair(std::size_t{2}, std::size_t{1}));
  ::close(sockets[1][1]);  // the second client hangs up
  EXPECT_EQ(woken[1].get_future().get(), ChangeWatch::Outcome::hungUp);
  writeFile(folder.path() / "README.md", "# Changed\n");
  EXPECT_EQ(woken[0].get_future().get(), ChangeWatch::Outcome::changed);
  // The last waiter takes the watch with it. Left in place, a watch would stay behind for each
  // folder that had ever been looked at.
  EXPECT_EQ(watch.load(), std::make_pair(std::size_t{0}, std::size_t{0}));
  ::close(fd);
  ::close(sockets[0][0]);
  ::close(sockets[0][1]);
  ::close(sockets[1][0]);
}

TEST(ServeReload, ReloadRequestVersion) {
  // Three results are told apart: no reload key at all gives nullopt, a usable version gives its
  // text, and a key with a bad value gives an empty string. A key that merely begins with the same
  // letters, such as reloaded, is not taken for it.
  EXPECT_EQ(reloadVersion(""), std::nullopt);
  EXPECT_EQ(reloadVersion("vision=protanopia&reloaded=1"), std::nullopt);
  EXPECT_EQ(reloadVersion("size=18&reload=a1-b2-c3"), "a1-b2-c3");
  // The value is not percent-decoded: %61 stands for the letter a, which would be valid, and it is
  // still refused.
  for (const auto bad : {"reload", "reload=", "reload=A1", "reload=%61", "reload=1\"", "reload=1 2"})
    EXPECT_EQ(reloadVersion(bad), "") << bad;
}

}  // namespace

// ---- the server's own reading of heads, and its own refusals ----

namespace {

TEST(ServeHttpHead, WholeHeadsAndTheRequestsTheyMake) {
  EXPECT_EQ(headLength("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  // The length includes the blank line that ends the head: 16 bytes of request line, 9 of the
  // header and 2 of the blank line make 27. What follows belongs to the next request.
  EXPECT_EQ(headLength("GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1"), 27u);
  EXPECT_EQ(headLength("\r\n\r\nGET / HTTP/1.1\nHost: a\n\n"), 28u);  // empty lines first, bare line feeds

  // A version that is well formed but not supported gives 505, while one that does not have the
  // form at all gives 400: HTTP/2.0 is the first kind, HTTP/1.10 the second. A later 1.x is
  // treated as 1.1, the highest the server speaks.
  const struct {
    std::string_view head;
    int status;  // 0: a request
    std::string_view method, target, version;
  } cases[] = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", 0, "GET", "/a?b=1", "HTTP/1.1"},
      {"\r\nHEAD / HTTP/1.0\r\n\r\n", 0, "HEAD", "/", "HTTP/1.0"},
      {"GET / HTTP/1.7\r\n\r\n", 0, "GET", "/", "HTTP/1.1"},
      {"GET /a\x1b\rb HTTP/1.1\r\n\r\n", 0, "GET", "/a\x1b\rb", "HTTP/1.1"},  // left for the path's own rules
      {"GET / HTTP/2.0\r\n\r\n", 505, "", "", ""},
      {"GET / HTTP/0.9\r\n\r\n", 505, "", "", ""},
      {"GET / HTTX/1.1\r\n\r\n", 400, "", "", ""},
      {"GET / HTTP/1.10\r\n\r\n", 400, "", "", ""},
      {"GET /\r\n\r\n", 400, "", "", ""},
      {"GET /a b HTTP/1.1\r\n\r\n", 400, "", "", ""},
      {"GET /a\tb HTTP/1.1\r\n\r\n", 400, "", "", ""},
      {"G(T / HTTP/1.1\r\n\r\n", 400, "", "", ""},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, "", "", ""},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", 400, "", "", ""},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400, "", "", ""},
      {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400, "", "", ""},  // folded
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400, "", "", ""},
      {std::string_view("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parsedHead(c.head);
    if (c.status != 0) {
      ASSERT_TRUE(std::holds_alternative<HeadRefusal>(parsed)) << c.head;
      EXPECT_EQ(std::get<HeadRefusal>(parsed).status, c.status) << c.head;
      // A refusal has no request to compare, so the checks below are passed over.
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(parsed)) << c.head;
    const HttpRequest& request = std::get<HttpRequest>(parsed);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.version, c.version);
  }
  // Names are matched without regard to case, and the first field of a name wins. A null pointer
  // says that the field is absent, which keeps it apart from one that is there but empty.
  const auto fields = std::get<HttpRequest>(parsedHead("GET / HTTP/1.1\r\nX-One:  a b \t\r\nx-one: c\r\n\r\n"));
  ASSERT_NE(fields.field("X-ONE"), nullptr);
  EXPECT_EQ(*fields.field("X-ONE"), "a b");  // the first, without the white space around it
  EXPECT_EQ(fields.field("Host"), nullptr);
}

TEST_F(ServeFixture, EveryRefusalIsTheServersOwnWithItsHeadersOnce) {
  const std::string start = "GET /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  // Heads of exactly 64 KiB are read; one byte more is refused.
  const auto headOf = [&start](std::size_t size) {
    // The filler is what is left of the wanted size after the start and the seven bytes around the
    // value: three before it, and four for the two line breaks after it.
    const std::string filler(size - start.size() - std::string_view("X: \r\n\r\n").size(), 'v');
    return start + "X: " + filler + "\r\n\r\n";
  };
  ASSERT_EQ(headOf(65536).size(), 65536u);
  EXPECT_EQ(request(port_, headOf(65536)).status, 200);
  // A head that grows too large in its headers gets 431, and one whose first line alone is too
  // long gets 414. The first row is one byte over the limit that the request above just meets.
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {headOf(65537), 431},
      {start + "X: " + std::string(200000, 'v') + "\r\n\r\n", 431},
      {"GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {start + "Content-Length: -5\r\n\r\n", 400},
      {start + "Content-Length: 5 5\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", 505},
      {"GET / HTTP/0.9\r\nHost: localhost\r\n\r\n", 505},
      {"GET / HTTX/1.1\r\nHost: localhost\r\n\r\n", 400},
      {start + "bad header line\r\n\r\n", 400},
      {start + "X: folded\r\n  onto the line before\r\n\r\n", 400},
      {"GET /README.md HTTP/1.1\r\nHost: loc", 408},  // the rest never comes (the head's time here: 700 ms)
  };
  for (const auto& c : cases) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    sendAll(fd, c.bytes);
    const std::string answer = readToClose(fd, 3000ms);
    ::close(fd);
    const Reply reply = parseReply(answer);
    EXPECT_EQ(reply.status, c.status) << c.bytes.substr(0, 60);
    // One status line in all: the connection must not carry a second answer behind the refusal,
    // for instance for the unread rest of a large head.
    EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1u) << answer.substr(0, 400);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << c.status;
    // A refusal made before the request was understood needs the same protective headers as a
    // page.
    expectSecurityHeaders(reply, std::to_string(c.status));
    EXPECT_EQ(reply.header("Connection"), "close") << c.status;
  }
}

}  // namespace

// ---- fairness: work nobody waits for, clients that take turns, readers that share ----

namespace {

// A connection from `from` (a loopback address: one more client) that has asked for `target`.
int askFrom(int port, const std::string& target, const char* from) {
  // The socket is bound to the wanted loopback address before it connects, and the port is filled
  // in after that, so the structure first describes this end and then the server's.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &address.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return fd;
}

bool readable(int fd, std::chrono::milliseconds limit) {
  // Also true when the server has closed without an answer, so a test still has to look at what it
  // reads.
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
}

// A long page that takes a while to make (tens of milliseconds a megabyte).
std::string longDocument(int lines) {
  std::string text;
  // The blank line after each makes every line a paragraph with two inline elements, so the work
  // of rendering grows with the count.
  for (int i = 0; i < lines; ++i) text += "Line " + std::to_string(i) + " with *emphasis* and `code`.\n\n";
  return text;
}

// The render threads of a server with the default settings.
unsigned renderThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

TEST(ServeAttack, AbandonedRequestsAreNeitherMadeNorWaitedFor) {
  const AttackFolder folder;
  writeFile(folder.path() / "long.md", longDocument(50000));
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  const RunningServer server(settings);
  const std::string page = "GET /README.md HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  // The cost of one long page is measured on this very machine and build, and the bound below is a
  // multiple of it. A fixed time would fail under a sanitizer or prove nothing on a fast machine.
  ASSERT_EQ(getFrom(server.port, "/long.md").status, 200);
  const auto oneLongPage = std::chrono::steady_clock::now() - start;

  // Four times as many requests as there are render threads, each for a page of its own (another
  // size), and each client gone at once.
  for (unsigned i = 0; i < 4 * renderThreads(); ++i) {
    const int fd =
        askFrom(server.port, "/long.md?size=" + std::to_string(6 + i % 90) + "&width=" + (i < 90 ? "medium" : "wide"),
                "127.0.0.1");
    ::close(fd);
  }
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(request(server.port, page).status, 200);
  // Made first, the abandoned pages would keep it waiting four long pages' time; a render that had
  // begun before its client went stops soon, but on a loaded machine may come near one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * oneLongPage) << "the abandoned pages were made first";
}

TEST(ServeAttack, OneClientsLargePagesDoNotStarveAnothersSmallOne) {
  const AttackFolder folder;
  writeFile(folder.path() / "long.md", longDocument(100000));
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  const RunningServer server(settings);
  // More long pages (each of its own size) than there are render threads, from one client...
  std::vector<int> large;
  // Four more than can be rendered at once, so some are still waiting when the small page is asked
  // for. Served strictly in order of arrival, that page would come after those too.
  for (unsigned i = 0; i < renderThreads() + 4; ++i)
    large.push_back(askFrom(server.port, "/long.md?size=" + std::to_string(6 + i % 90), "127.0.0.1"));
  std::this_thread::sleep_for(10ms);
  // ...and then a small one from another: it is made before the first of theirs is done, or nearly.
  const int small = askFrom(server.port, "/README.md", "127.0.0.2");
  ASSERT_TRUE(readable(small, 30000ms));
  // Counts the long pages that have an answer at this moment, without waiting for more.
  const auto before = std::count_if(large.begin(), large.end(), [](int fd) { return readable(fd, 0ms); });
  EXPECT_LT(before, 3) << "of " << large.size() << " long pages were answered before the small one";
  EXPECT_EQ(parseReply(readToClose(small)).status, 200);
  ::close(small);
  for (const int fd : large) ::close(fd);
}

TEST(ServeAttack, ReadersAboveTheMinimumRateAreNeverCut) {
  const AttackFolder folder(48u << 20);
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  settings.stallTimeout = 1s;
  settings.rateGrace = 1000ms;
  // 64 KiB a second. The first reader takes about one and a half times as much, the second about a
  // quarter of it, so the two lie clearly on either side.
  settings.minimumRate = 64 * 1024;
  const RunningServer server(settings);
  // 96 KiB a second, 4.8 KiB every 50 ms, for three times the grace: the kernels between hold
  // megabytes at first, but the reader takes more than the minimum all along.
  const int fd = askWithoutReading(server.port, "/big.bin");
  std::size_t taken = 0;
  bool open = true;
  // 4915 bytes in each of 20 rounds a second make about 96 KiB a second.
  char buffer[4915];
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (open && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    // Nothing to read for a whole second ends the loop without calling the connection closed. The
    // amount taken, checked below, then shows whether the reader had been served for long enough.
    if (!readable(fd, 1000ms)) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    open = got > 0;
    if (got > 0) taken += static_cast<std::size_t>(got);
  }
  EXPECT_TRUE(open) << "cut off after " << taken << " bytes";
  // Three seconds at full pace would give 288 KiB; the lower bound leaves room for rounds that
  // take longer than planned.
  EXPECT_GT(taken, 200u * 1024);
  ::close(fd);
  // One that reads 16 KiB a second is cut off once the grace is over.
  const int slow = askWithoutReading(server.port, "/big.bin", true);
  // 1600 bytes every 100 ms, through a small window so that the server feels the slow pace early
  // instead of filling large buffers first.
  const auto read = readUntilClosed(slow, 5000ms, 1600, 100ms);
  ::close(slow);
  EXPECT_TRUE(read.has_value()) << "a reader below the minimum rate kept its connection";
}

TEST(ServeAttack, IdleConnectionsOfOneProcessLockNoOtherClientOut) {
  const AttackFolder folder;
  ServeSettings settings;
  settings.folder = folder.path().string();
  settings.port = 0;
  const RunningServer server(settings);
  // 300 connections that send nothing, beyond the 256 a client address may hold...
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connectTo(server.port));
  std::this_thread::sleep_for(300ms);
  // ...and another process on the same machine, with the same address, still gets its pages.
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += getFrom(server.port, "/README.md").status == 200;
  // The new connections come from the same address as the idle ones, so they can only be taken if
  // the ones that say nothing give way.
  EXPECT_EQ(answered, 20);
  for (const int fd : idle) ::close(fd);
}

TEST(ServeProgram, SlowReadersOfALargePageShareOneCopyUnder256MiB) {
  const AttackFolder folder;
  const std::string source = longDocument(100000);  // about 4 MB, a page of 6.5 MB
  writeFile(folder.path() / "long.md", source);
  const Child child = start({"serve", folder.path().string(), "--port", "0", "--no-nav"});  // live reload on
  const int port = announcedPort(child);
  ASSERT_GT(port, 0);
  // Forty readers, none reading until every answer has begun.
  std::vector<int> readers;
  for (int i = 0; i < 40; ++i) readers.push_back(askWithoutReading(port, "/long.md"));
  // Waits until every answer has begun, so that all forty are under way at once when the first is
  // read.
  for (const int fd : readers) ASSERT_TRUE(readable(fd, 60000ms));
  std::set<std::string> nonces;
  std::string first;
  for (const int fd : readers) {
    Reply reply = readOneReply(fd);
    ::close(fd);
    ASSERT_EQ(reply.status, 200);
    // The page with its script, under a nonce of its own: the same page for each but the nonce.
    const auto script = reply.body.find("<script nonce=\"");
    ASSERT_NE(script, std::string::npos);
    // The text found is 15 characters long, and the 32 hex digits of the nonce follow it.
    nonces.insert(reply.body.substr(script + 15, 32));
    // The first page is kept and the others are compared with it by size, which does not depend on
    // the nonce since that has a fixed length.
    if (first.empty()) first = std::move(reply.body);
    else EXPECT_EQ(reply.body.size(), first.size());
  }
  EXPECT_EQ(nonces.size(), 40u);
  const auto script = first.find("<script nonce=\"");
  // Cuts out the whole script element, with nine more characters for its closing tag. What is left
  // must be the program's own page.
  first.erase(script, first.find("</script>", script) + 9 - script);
  EXPECT_TRUE(first == renderPage(source, "long.md")) << first.size() << " bytes";
  if (!kUnderSanitizer) {
    // Forty separate copies of a 6.5 MB page would take about 260 MB, nearly the whole allowance
    // before anything else the process needs.
    EXPECT_LT(peakMemoryKiB(child.pid), 256 * 1024);
  }
  EXPECT_EQ(stopAndWait(child, SIGTERM), 0);
}

}  // namespace
