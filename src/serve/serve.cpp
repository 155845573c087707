#include "serve/serve.h"

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "serve/http.h"
#include "serve/watch.h"
#include "markdown/addresses.h"
#include "tree/beneath.h"
#include "tree/nav.h"
#include "preview/page.h"
#include "preview/pipeline.h"
#include "text/html.h"
#include "text/memory.h"
#include "text/utf.h"

extern char** environ;

namespace tolvu {

namespace {

// Beyond a client's connections, this many more are answered 503 before they are refused.
constexpr unsigned kSpareConnections = 16;
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

constexpr const char* kSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src * data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";
// Served HTML and SVG files may use styles and images from this server, never a script, a plug-in
// or anything from another origin.
constexpr const char* kDocumentPolicy =
    "default-src 'self'; script-src 'none'; object-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  FileDescriptor file;
  std::vector<BodyPiece> body;
  std::string policy = kSecurityPolicy;
  bool close = false;  // the connection ends after this answer
  // A 304 says how long the unchanged answer is (or nothing): never 0 for a file that is not empty.
  std::optional<std::uint64_t> unchangedSize;
};

Answer plain(int status, const std::string& message) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body.push_back(BodyPiece::of(message + "\n"));
  return answer;
}

// The answer as it goes out: every one carries the policy and the headers that keep a browser
// from guessing its type, sending where it came from, or keeping a stale copy.
HttpReply wire(Answer answer) {
  HttpReply reply;
  reply.status = answer.status;
  reply.headers = std::move(answer.headers);
  reply.headers.emplace_back("Content-Security-Policy", std::move(answer.policy));
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.file = std::move(answer.file);
  reply.body = std::move(answer.body);
  reply.unchangedLength = answer.unchangedSize;
  reply.close = answer.close;
  return reply;
}

// What the head of a request says about itself, beyond what the connection checks.
struct HeadFacts {
  int hosts = 0, lengths = 0, encodings = 0;
  bool badLength = false;  // a Content-Length that is not a number
  bool body = false;       // a body is announced
  // Two Hosts, two lengths, a length and an encoding, or a length that is none: the parties on
  // the way may each read another request here.
  bool malformed() const { return badLength || hosts > 1 || lengths > 1 || (lengths > 0 && encodings > 0); }
};

HeadFacts headFacts(const HttpRequest& request) {
  HeadFacts head;
  for (const HttpField& field : request.fields) {
    if (strcasecmp(field.name.c_str(), "Host") == 0) ++head.hosts;
    if (strcasecmp(field.name.c_str(), "Content-Length") == 0) {
      ++head.lengths;
      if (field.value.empty() || field.value.find_first_not_of("0123456789") != std::string::npos)
        head.badLength = true;
      if (field.value.find_first_not_of('0') != std::string::npos) head.body = true;
    }
    if (strcasecmp(field.name.c_str(), "Transfer-Encoding") == 0) {
      ++head.encodings;
      head.body = true;
    }
  }
  return head;
}

std::string header(const HttpExchange& exchange, const char* name) {
  const std::string* value = exchange.request().field(name);
  return value ? *value : std::string();
}

// Threads for the work that takes time (rendering a page, listing a folder), so that the
// connections' thread only moves bytes. Jobs are shared out between client addresses: a free
// thread takes the next job of the client with the fewest jobs running (then of the one served
// longest ago), and one client runs at most `perClient` at a time. With a thread more than that,
// one client's large pages never hold every thread while another waits with a small one.
class Workers {
 public:
  Workers(std::size_t threads, std::size_t perClient) : perClient_(std::max<std::size_t>(1, perClient)) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void post(const std::string& client, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      clients_[client].jobs.push_back(std::move(job));
      ++queued_;
    }
    work_.notify_one();
  }
  void waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queued_ == 0 && busy_ == 0; });
  }

 private:
  struct Client {
    std::deque<std::function<void()>> jobs;
    std::size_t running = 0;
    std::uint64_t served = 0;  // when it last had a job taken
  };

  std::unordered_map<std::string, Client>::iterator next() {
    auto chosen = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      const Client& client = it->second;
      if (client.jobs.empty() || client.running >= perClient_) continue;
      if (chosen == clients_.end() || client.running < chosen->second.running ||
          (client.running == chosen->second.running && client.served < chosen->second.served))
        chosen = it;
    }
    return chosen;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto chosen = clients_.end();
      work_.wait(lock, [this, &chosen] {
        chosen = next();
        return chosen != clients_.end() || (closed_ && queued_ == 0);
      });
      if (chosen == clients_.end()) return;
      auto job = std::move(chosen->second.jobs.front());
      chosen->second.jobs.pop_front();
      ++chosen->second.running;
      chosen->second.served = ++turns_;
      --queued_;
      ++busy_;
      const std::string client = chosen->first;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      --busy_;
      const auto done = clients_.find(client);
      if (--done->second.running == 0 && done->second.jobs.empty()) clients_.erase(done);
      // A job this one held back (its client's) is now this thread's to take: no other is woken.
      if (queued_ == 0 && busy_ == 0) idle_.notify_all();
    }
  }

  const std::size_t perClient_;
  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::unordered_map<std::string, Client> clients_;
  std::size_t queued_ = 0, busy_ = 0;
  std::uint64_t turns_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

std::string encodedPath(const RequestPath& path) {
  std::string out = "/";
  for (const std::string& segment : path.segments) out += percentEncoded(segment) + "/";
  return out;
}

std::string relativePath(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) out.append(out.empty() ? "" : "/").append(segment);
  return out;
}

enum class Opened { ok, missing, forbidden, busy, failed };

Opened openedFrom(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:  // leads outside the folder: as if it were not there
    case ELOOP:
    case ENXIO:
    case ENAMETOOLONG: return Opened::missing;
    case EACCES:
    case EPERM: return Opened::forbidden;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return Opened::busy;
    default: return Opened::failed;
  }
}

// The file or folder at `segments` below `root`, when it stays below and no segment of where it
// really lies is hidden (a symbolic link may lead to a hidden name).
Opened openInside(int root, const std::vector<std::string>& segments, FileDescriptor& file) {
  const int fd = openBeneath(root, relativePath(segments));
  if (fd < 0) return openedFrom(-fd);
  file = FileDescriptor(fd);
  const auto below = pathBelow(root, fd);
  if (!below || hasHiddenSegment(*below)) return Opened::missing;
  return Opened::ok;
}

enum class ReadOutcome { ok, tooLarge, unreadable };

// The whole regular file, at most `maxSize` bytes (it may have grown since it was measured).
ReadOutcome readWhole(int fd, std::uintmax_t maxSize, std::string& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ReadOutcome::unreadable;
  if (static_cast<std::uintmax_t>(info.st_size) > maxSize) return ReadOutcome::tooLarge;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > maxSize) return ReadOutcome::tooLarge;
      bytes.resize(std::min<std::uintmax_t>(bytes.size() * 2, maxSize + 1));
    }
    ssize_t got;
    do got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    while (got < 0 && errno == EINTR);
    if (got < 0) return ReadOutcome::unreadable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxSize) return ReadOutcome::tooLarge;
  bytes.resize(filled);
  return ReadOutcome::ok;
}

// A validator for the file's present contents: it changes when the file is replaced, resized or
// written to.
std::string fileTag(const struct stat& info) {
  char tag[80];
  std::snprintf(tag, sizeof tag, "%llx-%llx-%llx%09ld", static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size), static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  return tag;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// Document titles by the version of their file: a folder's pages are read once each between their
// changes, however often its index and pages are asked for.
class TitleCache {
 public:
  // The title of the file that `info` describes, read from it (opened by `open`, closed here) when
  // that version of it was not read before.
  std::string title(const struct stat& info, const std::function<FileDescriptor()>& open) {
    const std::string key = std::to_string(info.st_dev) + ":" + fileTag(info);
    {
      std::lock_guard lock(mutex_);
      if (const auto found = titles_.find(key); found != titles_.end()) return found->second;
    }
    const FileDescriptor file = open();
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || fileTag(opened) != fileTag(info))
      return {};
    const int fd = file.get();
    std::string bytes(std::min<std::size_t>(kTitleBytes, static_cast<std::size_t>(info.st_size)), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    std::string title = documentTitle(bytes);
    std::lock_guard lock(mutex_);
    if (titles_.size() >= 16384) titles_.clear();
    titles_.emplace(key, title);
    return title;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> titles_;
};

// The folder's visible sub-folders and regular files, read through its descriptor, its Markdown
// files with their titles, in the index's order. Symbolic links are resolved as a request for them
// would be, and left out when that would be refused.
std::vector<IndexEntry> folderEntries(int root, int folder, const std::vector<std::string>& segments,
                                      TitleCache& titles) {
  std::vector<IndexEntry> entries;
  const int folderFd = ::dup(folder);
  DIR* listing = folderFd < 0 ? nullptr : ::fdopendir(folderFd);
  if (!listing) {
    if (folderFd >= 0) ::close(folderFd);
    return entries;
  }
  std::vector<std::string> path = segments;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (isHiddenName(name)) continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileDescriptor target;
    if (S_ISLNK(info.st_mode)) {
      path.push_back(name);
      const bool inside = openInside(root, path, target) == Opened::ok && ::fstat(target.get(), &info) == 0;
      path.pop_back();
      if (!inside) continue;
    }
    const bool isFolder = S_ISDIR(info.st_mode);
    if (!isFolder && !S_ISREG(info.st_mode)) continue;
    IndexEntry listed{name, isFolder, isFolder ? 0 : static_cast<std::uintmax_t>(info.st_size), {}};
    // Known titles cost no open: the file's version, from its listing, finds them.
    if (!isFolder && isMarkdownName(name))
      listed.title = titles.title(info, [&target, folder, &name] {
        if (target) return std::move(target);
        return FileDescriptor(
            ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      });
    entries.push_back(std::move(listed));
  }
  ::closedir(listing);
  sortEntries(entries);
  return entries;
}

// Starts the desktop's browser on `url` without a shell, and reaps it in the background.
void openInBrowser(const std::string& url) {
  pid_t child = 0;
  char program[] = "xdg-open";
  std::string argument = url;
  char* arguments[] = {program, argument.data(), nullptr};
  if (const int failure = ::posix_spawnp(&child, program, nullptr, nullptr, arguments, environ); failure != 0) {
    std::fprintf(stderr, "tolvu: cannot open the browser: xdg-open: %s\n", std::strerror(failure));
    return;
  }
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
}

// This machine's numeric addresses on the interfaces that are up, loopback first: IPv4, and IPv6 too
// when `withIPv6` (link-local ones need a zone that no address bar takes, and are left out).
std::vector<std::string> ownAddresses(bool withIPv6) {
  std::vector<std::string> loopback, others;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {"127.0.0.1"};
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    } else if (family == AF_INET6 && withIPv6) {
      const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&address)) continue;
      ::inet_ntop(AF_INET6, &address, text, sizeof text);
    } else {
      continue;
    }
    std::vector<std::string>& list = isLoopbackAddress(text) ? loopback : others;
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
  }
  ::freeifaddrs(interfaces);
  loopback.insert(loopback.end(), others.begin(), others.end());
  if (loopback.empty()) loopback.emplace_back("127.0.0.1");
  return loopback;
}

std::string hostForUrl(const std::string& address) {
  if (address.find(':') != std::string::npos && !address.starts_with('[')) return "[" + address + "]";
  return address;
}

// 128 bits from the kernel's random source, in hex, for one page's script: a script written into
// the page by anyone else cannot carry it. Nothing when the source cannot give them.
std::optional<std::string> freshNonce() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  std::string nonce;
  for (const unsigned char byte : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    nonce += kDigits[byte >> 4];
    nonce += kDigits[byte & 15];
  }
  return nonce;
}

// A folder's entries that its index lists: the ones whose coming and going changes it.
bool isListed(const std::string& name, bool) { return !isHiddenName(name); }

// The path below the served folder that a link or image address on a page in the folder `base`
// names, as a browser reads it; nothing for an address of another site, or one that climbs above
// the top.
std::optional<std::vector<std::string>> referredPath(std::string_view address,
                                                     const std::vector<std::string>& base = {}) {
  const std::string_view path = address.substr(0, std::min(address.find_first_of("?#"), address.size()));
  if (path.empty() || path.starts_with("//")) return std::nullopt;
  if (const auto colon = path.find(':'); colon != std::string_view::npos && colon < path.find('/')) return std::nullopt;
  const auto decoded = percentDecoded(path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> segments = path.starts_with('/') ? std::vector<std::string>() : base;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.emplace_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) return std::nullopt;
  return segments;
}

// The type a file is sent as: by its name, else text when it reads as text (never HTML, never
// sniffed by the browser), else bytes.
std::string_view servedType(std::string_view name, int fd, const struct stat& info) {
  const std::string_view type = mediaType(name);
  if (type != "application/octet-stream") return type;
  char start[8192];
  ssize_t got;
  do got = ::pread(fd, start, sizeof start, 0);
  while (got < 0 && errno == EINTR);
  const bool text =
      got > 0 && looksLikeText(std::string_view(start, static_cast<std::size_t>(got)),
                               static_cast<std::uintmax_t>(got) < static_cast<std::uintmax_t>(info.st_size));
  return text ? kPlainText : type;
}

// The address of the same page (at `target`, relative to it) in the other dialect.
std::string otherDialectHref(const std::string& target, const PageQuery& page, const PageQuery& defaults) {
  PageQuery other = page;
  other.raw = false;
  other.dialect = page.dialect == Dialect::github ? Dialect::tolvu : Dialect::github;
  const std::string query = carriedQuery(other, defaults);
  return target + (query.empty() ? std::string() : "?" + query);
}

// What a held reload request is answered, however its wait ended.
Answer reloadAnswer(ChangeWatch::Outcome outcome) {
  switch (outcome) {
    case ChangeWatch::Outcome::changed: return plain(200, "Changed.");
    case ChangeWatch::Outcome::timedOut: break;
    case ChangeWatch::Outcome::hungUp: {
      Answer gone;
      gone.status = 204;
      gone.close = true;
      return gone;
    }
    case ChangeWatch::Outcome::stopping: {
      Answer stopping = plain(503, "The server is stopping.");
      stopping.close = true;
      return stopping;
    }
  }
  Answer unchanged;
  unchanged.status = 204;
  return unchanged;
}

// A page that one or more answers send: the program's page, and where live reload changes it.
struct Rendered {
  std::string page;
  std::vector<ReloadEdit> edits;
};

// The render of a page asked for while it is made: every request for the same page (the same
// version of the same file under the same name, in the same style and dialect) waits for it.
struct PageWaiter {
  std::shared_ptr<HttpExchange> exchange;
  std::optional<std::string> nonce;  // with live reload, the answer's own
  bool close = false;
};
struct Flight {
  std::vector<PageWaiter> waiters;
};

// A render abandoned because every client that asked for it has gone: looked for each time the
// page has grown by this much (a few milliseconds of work).
struct Abandoned {};
constexpr std::size_t kAbandonCheckBytes = 256 * 1024;

}  // namespace

struct PreviewServer::State : HttpServer::Handler {
  ServeSettings settings;
  std::FILE* log = stderr;
  FileDescriptor root;
  FileDescriptor listener;
  int port = 0;
  std::string pageTagSuffix;  // what else a page's validator depends on: the program and its style
  std::string siteTitle;      // the served folder's own name, the navigation's first breadcrumb
  TitleCache titles;
  std::unique_ptr<Workers> workers;
  std::unique_ptr<ChangeWatch> changes;  // with live reload
  std::unique_ptr<HttpServer> http;
  std::atomic<bool> windingDown{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool stopRequested = false, running = false;

  // The length of each page made lately, by its validator: a 304 must give the page's length or none.
  std::mutex pageSizesMutex;
  std::unordered_map<std::string, std::uint64_t> pageSizes;
  std::optional<std::uint64_t> pageSize(const std::string& etag) {
    std::lock_guard lock(pageSizesMutex);
    const auto found = pageSizes.find(etag);
    return found == pageSizes.end() ? std::nullopt : std::optional(found->second);
  }
  void rememberPageSize(const std::string& etag, std::uint64_t size) {
    std::lock_guard lock(pageSizesMutex);
    if (pageSizes.size() >= 4096) pageSizes.clear();
    pageSizes[etag] = size;
  }

  // Pages being made, and pages being sent, by what they are made of: many readers of one page
  // share one render and one copy of it, however slowly they read.
  std::mutex pagesMutex;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights;
  std::unordered_map<std::string, std::weak_ptr<const Rendered>> sending;

  using Work = std::function<Answer()>;
  // A reload request to hold until the entry `name` of `folder` changes (no name: its listing).
  struct Hold {
    FileDescriptor folder;
    std::string name;
    std::vector<std::pair<FileDescriptor, std::string>> also;  // the files the page shows, in their folders
  };
  // A Markdown page to render, or to send again while it is being sent.
  struct PageWork {
    std::string key;  // what the page is made of
    std::shared_ptr<FileDescriptor> file;
    std::string name, etag, version;
    PreviewStyle style;
    RenderOptions options;
    PageWaiter waiter;
    std::vector<std::string> segments, folder;  // the page as asked for, and its folder (its navigation's)
    std::string carried;                        // the query its links carry
    std::string otherDialect;                   // the same page in the other dialect
  };
  using Response = std::variant<Answer, Work, Hold, PageWork>;
  Response respond(const HttpExchange& exchange);
  std::variant<Answer, Hold> awaitChange(const RequestPath& path, FileDescriptor file, const struct stat& info,
                                         const std::string& version);
  // The files of this server (not Markdown pages) that the page at `segments`, in the version of
  // its file, was last made showing (at most 16): remembered as it is made, looked up when its
  // reload request comes, so that the request itself reads nothing.
  std::vector<std::vector<std::string>> shownFiles(const std::vector<std::string>& segments,
                                                   const std::string& version);
  void rememberShownFiles(const std::vector<std::string>& segments, const std::string& version,
                          const std::set<std::vector<std::string>>& files);
  std::mutex shownMutex;
  std::unordered_map<std::string, std::vector<std::vector<std::string>>> shownByPage;
  void hold(const std::shared_ptr<HttpExchange>& exchange, Hold held);
  Answer fileAnswer(const HttpExchange& exchange, FileDescriptor file, const struct stat& info, std::string_view type,
                    const char* policy) const;
  FolderView folderView(int folder, const std::vector<std::string>& segments, PreviewWidth width,
                        const std::string& carried);
  // The file at `segments` (not a page) as it is, for a document served alone.
  Answer shownFile(const HttpExchange& exchange, const std::vector<std::string>& segments) const;
  // A 404 that a reader can leave: the page names what is missing and leads to the nearest folder
  // that is there and to the top; with live reload it reloads itself once the file is back (its
  // reload request waits in the folder the file was in, when that is there).
  Response missingAnswer(const RequestPath& path, std::string_view query, const PageQuery& page,
                         const PageQuery& defaults, bool close);
  // With one document served alone: whether it refers to the file at `segments` (not a Markdown
  // page), in either dialect, as it is now.
  bool refersTo(const std::vector<std::string>& segments);
  std::mutex referredMutex;
  std::string referredVersion;
  std::set<std::vector<std::string>> referred;
  std::string folderPage(int folder, const std::vector<std::string>& segments, const PageQuery& page,
                         const PageQuery& defaults, const std::string& carried);
  void page(PageWork work);
  void render(const PageWork& work, const std::shared_ptr<Flight>& flight);
  Answer pageAnswer(const std::shared_ptr<const Rendered>& rendered, const PageWaiter& waiter, const std::string& etag);
  std::vector<PageWaiter> endFlight(const std::string& key, const std::shared_ptr<Flight>& flight,
                                    const std::shared_ptr<const Rendered>& rendered = nullptr);
  bool abandoned(const std::string& key, const std::shared_ptr<Flight>& flight);

  void handle(std::shared_ptr<HttpExchange> exchange) override;
  HttpReply refusal(int status, std::string_view message) override {
    Answer refused = plain(status, std::string(message));
    refused.close = true;
    return wire(std::move(refused));
  }
  void stopping() override {
    windingDown = true;
    if (changes) changes->stopAll();  // held requests answer at once
  }
};

void PreviewServer::State::handle(std::shared_ptr<HttpExchange> exchange) {
  Response response;
  try {
    response = respond(*exchange);
  } catch (const std::exception&) {  // out of memory: this request fails, not the server
    response = plain(500, "Internal error.");
  }
  if (auto* answer = std::get_if<Answer>(&response)) return exchange->answer(wire(std::move(*answer)));
  if (auto* held = std::get_if<Hold>(&response)) return hold(exchange, std::move(*held));
  if (auto* work = std::get_if<PageWork>(&response)) {
    work->waiter.exchange = std::move(exchange);
    return page(std::move(*work));
  }
  const std::string client = exchange->client();
  workers->post(client, [this, exchange = std::move(exchange), work = std::move(std::get<Work>(response))] {
    if (exchange->gone()) return exchange->answer({});  // nobody waits: the connection just ends
    try {
      exchange->answer(wire(windingDown ? plain(503, "The server is stopping.") : work()));
    } catch (const std::exception&) {  // out of memory: this request fails, not the server
      exchange->answer(wire(plain(500, "Internal error.")));
    }
  });
}

// Waits in the change watch, off the connections' thread, until the wake.
void PreviewServer::State::hold(const std::shared_ptr<HttpExchange>& exchange, Hold held) {
  const auto wake = [exchange](ChangeWatch::Outcome outcome) { exchange->answer(wire(reloadAnswer(outcome))); };
  std::vector<std::pair<int, std::string>> also;
  for (const auto& [folder, name] : held.also) also.emplace_back(folder.get(), name);
  const auto kept = changes->hold(held.folder.get(), std::move(held.name), &isListed, exchange->socket(),
                                  exchange->client(), wake, also);
  if (kept == ChangeWatch::Held::held) return;
  Answer refused;
  switch (kept) {
    case ChangeWatch::Held::tooMany: refused = plain(429, "Too many pages are waiting for changes."); break;
    case ChangeWatch::Held::stopping: refused = reloadAnswer(ChangeWatch::Outcome::stopping); break;
    default: refused = plain(503, "Cannot watch this file for changes."); break;
  }
  refused.headers.emplace_back("Retry-After", "1");
  exchange->answer(wire(std::move(refused)));
}

// A page's answer from its render: with live reload the page with its script under the answer's
// own nonce, in pieces that share the render; without, the page itself and its validator.
Answer PreviewServer::State::pageAnswer(const std::shared_ptr<const Rendered>& rendered, const PageWaiter& waiter,
                                        const std::string& etag) {
  Answer answer;
  answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  const std::shared_ptr<const std::string> page(rendered, &rendered->page);
  if (waiter.nonce) {
    std::size_t at = 0;
    for (const ReloadEdit& edit : rendered->edits) {
      if (edit.at > at) answer.body.push_back(BodyPiece::within(page, at, edit.at - at));
      answer.body.push_back(BodyPiece::of(edit.before + *waiter.nonce + edit.after));
      at = edit.at + edit.replaced;
    }
    if (page->size() > at) answer.body.push_back(BodyPiece::within(page, at, page->size() - at));
    answer.policy = reloadPolicy(kSecurityPolicy, *waiter.nonce);
  } else {
    answer.body.push_back(BodyPiece::within(page, 0, page->size()));
    if (!etag.empty()) {
      answer.headers.emplace_back("ETag", etag);
      rememberPageSize(etag, page->size());
    }
  }
  answer.close = waiter.close;
  return answer;
}

// The flight's waiters, the flight over; its render, if any, is kept for whoever asks while it is
// sent.
std::vector<PageWaiter> PreviewServer::State::endFlight(const std::string& key, const std::shared_ptr<Flight>& flight,
                                                        const std::shared_ptr<const Rendered>& rendered) {
  std::lock_guard lock(pagesMutex);
  if (const auto found = flights.find(key); found != flights.end() && found->second == flight) flights.erase(found);
  if (rendered) {
    if (sending.size() >= 64) std::erase_if(sending, [](const auto& entry) { return entry.second.expired(); });
    sending[key] = rendered;
  }
  return std::move(flight->waiters);
}

// True, and the flight over, when every client that waits for it has gone.
bool PreviewServer::State::abandoned(const std::string& key, const std::shared_ptr<Flight>& flight) {
  std::lock_guard lock(pagesMutex);
  for (const PageWaiter& waiter : flight->waiters)
    if (!waiter.exchange->gone()) return false;
  if (const auto found = flights.find(key); found != flights.end() && found->second == flight) flights.erase(found);
  return true;
}

void PreviewServer::State::page(PageWork work) {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(pagesMutex);
    if (const auto found = sending.find(work.key); found != sending.end())
      if (const auto rendered = found->second.lock())
        return work.waiter.exchange->answer(wire(pageAnswer(rendered, work.waiter, work.etag)));
    if (const auto found = flights.find(work.key); found != flights.end())
      return found->second->waiters.push_back(std::move(work.waiter));
    flight = std::make_shared<Flight>();
    flight->waiters.push_back(work.waiter);
    flights.emplace(work.key, flight);
  }
  const std::string client = work.waiter.exchange->client();
  work.waiter = {};
  workers->post(client, [this, work = std::move(work), flight = std::move(flight)] { render(work, flight); });
}

void PreviewServer::State::render(const PageWork& work, const std::shared_ptr<Flight>& flight) {
  const auto answerAll = [&](const std::function<Answer(const PageWaiter&)>& answer) {
    for (const PageWaiter& waiter : endFlight(work.key, flight)) waiter.exchange->answer(wire(answer(waiter)));
  };
  if (abandoned(work.key, flight)) {
    for (const PageWaiter& waiter : flight->waiters) waiter.exchange->answer({});
    return;
  }
  if (windingDown) return answerAll([](const PageWaiter&) { return plain(503, "The server is stopping."); });
  try {
    std::string bytes;
    switch (readWhole(work.file->get(), settings.maxSize, bytes)) {
      case ReadOutcome::unreadable:
        return answerAll([](const PageWaiter&) { return plain(500, "Cannot read the file."); });
      case ReadOutcome::tooLarge: {
        const std::string message = "File larger than " + std::to_string(settings.maxSize) + " bytes.";
        return answerAll([&message](const PageWaiter&) { return plain(413, message); });
      }
      case ReadOutcome::ok: break;
    }
    // The navigation, from the folder as it is now and the document's own title.
    std::optional<NavFrame> frame;
    if (settings.nav) {
      NavPage shown{work.name,
                    documentTitle(bytes),
                    work.otherDialect,
                    work.options.dialect,
                    work.options.dialect == Dialect::tolvu && readsBetterAsGithub(bytes),
                    !settings.onlyFile.empty()};
      FileDescriptor folder;
      if (shown.alone) {
        FolderView view;
        view.widthPixels = maxWidthPixels(work.style.width);
        frame = navigationFrame(view, shown);
      } else if (openInside(root.get(), work.folder, folder) == Opened::ok) {
        frame = navigationFrame(folderView(folder.get(), work.folder, work.style.width, work.carried), shown);
      }
    }
    // Made piece by piece, as the program writes it; between pieces, given up once nobody waits.
    auto rendered = std::make_shared<Rendered>();
    std::string& page = rendered->page;
    page.reserve(2 * bytes.size() + 64 * 1024);
    text::adviseHugePages(page.data(), page.capacity());
    std::size_t checked = 0;
    std::optional<std::size_t> headLength;
    std::set<std::vector<std::string>> files;  // what the page shows, for its reload requests
    {
      std::vector<std::string> base = work.folder;
      std::optional<AddressRewrite> carry;
      if (!work.carried.empty() || settings.reload)
        carry.emplace([&work, &files, &base, this](std::string_view address) {
          if (settings.reload)
            if (auto path = referredPath(address, base); path && !isMarkdownName(path->back()))
              files.insert(std::move(*path));
          return withCarriedQuery(address, work.carried);
        });
      renderPage(std::move(bytes), escapedTitle(work.name), work.options, work.style,
                 [this, &page, &work, &flight, &checked, &headLength](std::string_view html) {
                   if (page.size() - checked >= kAbandonCheckBytes) {
                     checked = page.size();
                     if (abandoned(work.key, flight)) throw Abandoned{};
                   }
                   page += html;
                   if (!headLength) headLength = page.size();
                 });
    }
    if (frame && headLength) page = framedPage(std::move(page), *headLength, *frame);
    if (settings.reload) rememberShownFiles(work.segments, work.version, files);
    if (settings.reload) rendered->edits = reloadEdits(page, work.version);
    const std::shared_ptr<const Rendered> done = std::move(rendered);
    for (const PageWaiter& waiter : endFlight(work.key, flight, done))
      waiter.exchange->answer(wire(pageAnswer(done, waiter, work.etag)));
  } catch (const Abandoned&) {
    for (const PageWaiter& waiter : flight->waiters) waiter.exchange->answer({});
  } catch (const std::exception&) {  // out of memory: these requests fail, not the server
    answerAll([](const PageWaiter&) { return plain(500, "Internal error."); });
  }
}

// A reload request: answered at once when the file or folder is no longer the version the page
// shows, else held in the folder where it really lies (a link's target, beneath the served folder).
std::variant<Answer, PreviewServer::State::Hold> PreviewServer::State::awaitChange(const RequestPath& path,
                                                                                   FileDescriptor file,
                                                                                   const struct stat& info,
                                                                                   const std::string& version) {
  if (version.empty()) return plain(400, "Bad reload version.");
  const bool folder = S_ISDIR(info.st_mode);
  if (!folder && !(S_ISREG(info.st_mode) && !path.segments.empty() && isMarkdownName(path.segments.back())))
    return plain(404, "Not found.");
  if (fileTag(info) != version) return reloadAnswer(ChangeWatch::Outcome::changed);
  Hold held;
  if (folder) {
    held.folder = std::move(file);
    return held;
  }
  const auto below = pathBelow(root.get(), file.get());
  if (!below) return plain(404, "Not found.");
  std::vector<std::string> segments;
  for (std::size_t start = 0; start <= below->size();) {
    const auto slash = std::min(below->find('/', start), below->size());
    segments.push_back(below->substr(start, slash - start));
    start = slash + 1;
  }
  held.name = segments.back();
  segments.pop_back();
  if (openInside(root.get(), segments, held.folder) != Opened::ok) return plain(404, "Not found.");
  // The images and other files of this server that the page shows wake it too.
  for (std::vector<std::string> shown : shownFiles(path.segments, version)) {
    std::pair<FileDescriptor, std::string> entry;
    entry.second = shown.back();
    shown.pop_back();
    if (openInside(root.get(), shown, entry.first) == Opened::ok) held.also.push_back(std::move(entry));
  }
  return held;
}

PreviewServer::State::Response PreviewServer::State::respond(const HttpExchange& exchange) {
  const HttpRequest& request = exchange.request();
  const HeadFacts head = headFacts(request);
  // Whatever follows a malformed head on this connection cannot be trusted.
  if (head.malformed()) {
    Answer refused = plain(400, "Malformed request.");
    refused.close = true;
    return refused;
  }
  // A body is never read here; what follows it on the connection could not be trusted as a request.
  const auto closing = [&head](Answer answer) {
    answer.close = answer.close || head.body;
    return answer;
  };
  if (windingDown) {
    Answer busy = plain(503, "The server is stopping.");
    busy.headers.emplace_back("Retry-After", "1");
    busy.close = true;
    return busy;
  }
  const std::string* host = request.field("Host");
  if (!host && request.version != "HTTP/1.0") return closing(plain(400, "Host header missing."));
  if (host && !isAllowedHost(*host, settings.bind, exchange.localAddress(), port))
    return closing(plain(421, "This server answers only to localhost and its own address."));
  if (request.method != "GET" && request.method != "HEAD") {
    Answer refused = plain(405, "Only GET and HEAD are allowed.");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return closing(std::move(refused));
  }

  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto path = requestPath(target.substr(0, question));
  if (!path) return closing(plain(404, "Not found."));
  const PageQuery defaults{settings.style,     false,          settings.dialect, settings.highlight,
                           Outline::automatic, settings.maths, settings.diagrams};
  const auto asked = pageQuery(query, defaults);
  if (const auto* error = std::get_if<std::string>(&asked)) return closing(plain(400, "Bad query: " + *error + "."));
  const PageQuery& page = std::get<PageQuery>(asked);

  if (!settings.onlyFile.empty()) {
    if (path->segments.empty()) {
      const std::string carried = carriedQuery(page, defaults);
      Answer moved;
      moved.status = 302;
      moved.headers.emplace_back("Location",
                                 "/" + percentEncoded(settings.onlyFile) + (carried.empty() ? "" : "?" + carried));
      return closing(std::move(moved));
    }
    // Whether the document refers to the file is known from its render: worked out on a worker.
    if (path->segments != std::vector<std::string>{settings.onlyFile})
      return [this, &exchange, segments = path->segments, close = head.body] {
        Answer answer = refersTo(segments) ? shownFile(exchange, segments) : plain(404, "Not found.");
        answer.close = answer.close || close;
        return answer;
      };
  }

  FileDescriptor file;
  switch (openInside(root.get(), path->segments, file)) {
    case Opened::ok: break;
    case Opened::missing: {
      // Browsers ask for an icon by themselves; a folder without one is not the reader's error.
      if (path->segments == std::vector<std::string>{"favicon.ico"}) {
        Answer none;
        none.status = 204;
        return closing(std::move(none));
      }
      auto missing = missingAnswer(*path, query, page, defaults, head.body);
      if (auto* answer = std::get_if<Answer>(&missing)) return closing(std::move(*answer));
      if (head.body) return closing(plain(400, "A reload request has no body."));
      return missing;
    }
    case Opened::forbidden: return closing(plain(403, "Forbidden."));
    case Opened::busy: {
      Answer busy = plain(503, "Too many open files; try again.");
      busy.headers.emplace_back("Retry-After", "1");
      return closing(std::move(busy));
    }
    case Opened::failed: return closing(plain(500, "Cannot open the file."));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return closing(plain(500, "Cannot open the file."));

  if (settings.reload)
    if (const auto version = reloadVersion(query)) {
      auto waiting = awaitChange(*path, std::move(file), info, *version);
      if (auto* answer = std::get_if<Answer>(&waiting)) return closing(std::move(*answer));
      if (head.body) return closing(plain(400, "A reload request has no body."));
      return std::move(std::get<Hold>(waiting));
    }
  // With live reload, a page or index carries the version of what it shows, and a script allowed by
  // a nonce of its own.
  const std::string version = fileTag(info);

  const std::string carried = carriedQuery(page, defaults);
  if (S_ISDIR(info.st_mode)) {
    const auto nonce = settings.reload ? freshNonce() : std::nullopt;
    if (!path->trailingSlash) {
      // Built from the decoded segments, never from the raw target: "//elsewhere" must not leave.
      Answer moved;
      moved.status = 301;
      moved.headers.emplace_back("Location", encodedPath(*path) + (carried.empty() ? "" : "?" + carried));
      return closing(std::move(moved));
    }
    return [this, folder = std::make_shared<FileDescriptor>(std::move(file)), segments = path->segments, page, defaults,
            carried, close = head.body, nonce, version]() mutable {
      std::string html = folderPage(folder->get(), segments, page, defaults, carried);
      Answer index;
      if (nonce) {
        html = withReload(std::move(html), *nonce, version);
        index.policy = reloadPolicy(kSecurityPolicy, *nonce);
      }
      index.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      index.body.push_back(BodyPiece::of(std::move(html)));
      index.close = close;
      return index;
    };
  }

  if (path->trailingSlash || !S_ISREG(info.st_mode)) return closing(plain(404, "Not found."));  // a file is no folder
  if (static_cast<std::uintmax_t>(info.st_size) > settings.maxSize)
    return closing(plain(413, "File larger than " + std::to_string(settings.maxSize) + " bytes."));
  const std::string& name = path->segments.back();
  if (isMarkdownName(name) && page.raw)
    return closing(fileAnswer(exchange, std::move(file), info, "text/plain; charset=utf-8", kSecurityPolicy));
  if (!isMarkdownName(name)) {
    const std::string_view type = servedType(name, file.get(), info);
    const bool document = type.starts_with("text/html") || type.starts_with("image/svg+xml");
    return closing(fileAnswer(exchange, std::move(file), info, type, document ? kDocumentPolicy : kSecurityPolicy));
  }

  // A page: the same file in the same style gives the same page. With live reload, no two pages are
  // the same (each has its own nonce): a page is never 304, so no cached copy meets a new policy.
  const auto nonce = settings.reload ? freshNonce() : std::nullopt;
  char hash[24];
  std::string tagged = page.style.css() + pageTagSuffix;
  if (page.dialect != Dialect::tolvu) tagged.append(" dialect=").append(rawValue(page.dialect));
  if (page.highlight) tagged += " highlight";
  if (page.outline != Outline::automatic) tagged += page.outline == Outline::on ? " outline" : " no-outline";
  if (page.maths) tagged.append(" maths=").append(rawValue(*page.maths));
  if (page.diagrams) tagged.append(" diagrams=").append(rawValue(*page.diagrams));
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(tagged)));
  const std::string made = fileTag(info) + "-" + hash;
  // A page with its navigation shows its folder too: it is made afresh each time, never 304.
  const std::string etag = nonce || settings.nav ? std::string() : "\"" + made + "\"";
  if (const std::string ifNoneMatch = header(exchange, "If-None-Match");
      !etag.empty() && !ifNoneMatch.empty() && etagMatches(ifNoneMatch, etag)) {
    if (const auto size = pageSize(etag)) {
      Answer same;
      same.status = 304;
      same.headers.emplace_back("ETag", etag);
      same.unchangedSize = size;
      return closing(std::move(same));
    }
  }
  PageWork work;
  // The same version of the same file, under the same name (the page's title) and with or without
  // live reload, makes the same page.
  work.key = made + (nonce ? " reload " : " ") + name;
  work.file = std::make_shared<FileDescriptor>(std::move(file));
  work.name = name;
  work.etag = etag;
  work.version = version;
  work.style = page.style;
  work.options.dialect = page.dialect;
  work.options.highlight = page.highlight;
  work.options.outline = page.outline;
  work.options.maths = page.maths;
  work.options.diagrams = page.diagrams;
  work.waiter = {nullptr, nonce, head.body};
  work.segments = path->segments;
  work.folder = path->segments;
  work.folder.pop_back();
  work.carried = carried;
  work.otherDialect = otherDialectHref(percentEncoded(name), page, defaults);
  return work;
}

Answer PreviewServer::State::shownFile(const HttpExchange& exchange, const std::vector<std::string>& segments) const {
  FileDescriptor file;
  struct stat info {};
  if (openInside(root.get(), segments, file) != Opened::ok || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return plain(404, "Not found.");
  if (static_cast<std::uintmax_t>(info.st_size) > settings.maxSize)
    return plain(413, "File larger than " + std::to_string(settings.maxSize) + " bytes.");
  const std::string_view type = servedType(segments.back(), file.get(), info);
  const bool document = type.starts_with("text/html") || type.starts_with("image/svg+xml");
  return fileAnswer(exchange, std::move(file), info, type, document ? kDocumentPolicy : kSecurityPolicy);
}

PreviewServer::State::Response PreviewServer::State::missingAnswer(const RequestPath& path, std::string_view query,
                                                                   const PageQuery& page, const PageQuery& defaults,
                                                                   bool close) {
  // The folders above, the nearest first, until one is there.
  std::vector<std::string> folder = path.segments;
  if (!folder.empty()) folder.pop_back();
  FileDescriptor found;
  while (openInside(root.get(), folder, found) != Opened::ok && !folder.empty()) folder.pop_back();
  if (const auto version = settings.reload ? reloadVersion(query) : std::nullopt) {
    // A page whose file has gone reloads to say so; the page that says so waits for it to come back.
    if (!version->empty() && *version != "0") {
      Answer gone = reloadAnswer(ChangeWatch::Outcome::changed);
      gone.close = close;
      return gone;
    }
    Answer missing = plain(404, "Not found.");
    missing.close = close;
    if (version->empty() || !found || path.segments.empty() || folder.size() + 1 != path.segments.size())
      return missing;
    struct stat info {};
    if (::fstat(found.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return missing;
    return Hold{std::move(found), path.segments.back(), {}};
  }
  const std::string carried = carriedQuery(page, defaults);
  const std::string suffix = carried.empty() ? std::string() : "?" + carried;
  RequestPath shown{folder, true};
  const std::string name = shownName(path.segments.empty() ? "/" : "/" + relativePath(path.segments));
  std::string html = inEnglish(pageHead("Not found", page.style));
  html += "<h1>Not found</h1>\n<p>Nothing is at <code>" + name + "</code> now. If it comes back, this page shows it";
  html += settings.reload ? " by itself.</p>\n" : " when reloaded.</p>\n";
  html += "<ul>\n";
  if (!folder.empty())
    html += "<li><a href=\"" + shownName(encodedPath(shown) + suffix) + "\">Back to " + shownName(folder.back()) +
            "/</a></li>\n";
  html += "<li><a href=\"" + shownName("/" + suffix) + "\">To the top: " + shownName(siteTitle) + "</a></li>\n</ul>\n";
  html += kPageTail;
  Answer missing;
  missing.status = 404;
  if (const auto nonce = settings.reload ? freshNonce() : std::nullopt) {
    html = withReload(std::move(html), *nonce, "0");  // no file's version: any file there is news
    missing.policy = reloadPolicy(kSecurityPolicy, *nonce);
  }
  missing.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  missing.body.push_back(BodyPiece::of(std::move(html)));
  missing.close = close;
  return missing;
}

std::vector<std::vector<std::string>> PreviewServer::State::shownFiles(const std::vector<std::string>& segments,
                                                                       const std::string& version) {
  std::lock_guard lock(shownMutex);
  const auto found = shownByPage.find(relativePath(segments) + "\n" + version);
  return found == shownByPage.end() ? std::vector<std::vector<std::string>>() : found->second;
}

void PreviewServer::State::rememberShownFiles(const std::vector<std::string>& segments, const std::string& version,
                                              const std::set<std::vector<std::string>>& files) {
  std::vector<std::vector<std::string>> kept;
  for (const auto& path : files)
    if (kept.size() < 16 && !hasHiddenSegment(relativePath(path))) kept.push_back(path);
  std::lock_guard lock(shownMutex);
  if (shownByPage.size() >= 256) shownByPage.clear();
  shownByPage[relativePath(segments) + "\n" + version] = std::move(kept);
}

bool PreviewServer::State::refersTo(const std::vector<std::string>& segments) {
  if (isMarkdownName(segments.back())) return false;
  FileDescriptor document;
  struct stat info {};
  if (openInside(root.get(), {settings.onlyFile}, document) != Opened::ok || ::fstat(document.get(), &info) != 0)
    return false;
  std::lock_guard lock(referredMutex);
  if (referredVersion != fileTag(info)) {
    std::string bytes;
    if (readWhole(document.get(), settings.maxSize, bytes) != ReadOutcome::ok) return false;
    referred.clear();
    const AddressRewrite collect([this](std::string_view address) -> std::optional<std::string> {
      if (auto found = referredPath(address)) referred.insert(std::move(*found));
      return std::nullopt;
    });
    for (const Dialect dialect : allDialects)
      renderDocumentBodyInPlace(bytes, RenderOptions{false, false, dialect, false}, [](std::string_view) {});
    referredVersion = fileTag(info);
  }
  return referred.contains(segments);
}

FolderView PreviewServer::State::folderView(int folder, const std::vector<std::string>& segments, PreviewWidth width,
                                            const std::string& carried) {
  FolderView view;
  view.siteTitle = siteTitle;
  view.path = segments;
  view.entries = folderEntries(root.get(), folder, segments, titles);
  view.query = carried;
  view.widthPixels = maxWidthPixels(width);
  return view;
}

// A folder's page: its listing, and its README rendered under it in the page's dialect.
std::string PreviewServer::State::folderPage(int folder, const std::vector<std::string>& segments,
                                             const PageQuery& page, const PageQuery& defaults,
                                             const std::string& carried) {
  const FolderView view = folderView(folder, segments, page.style.width, carried);
  const std::string title = shownName(view.path.empty() ? view.siteTitle : view.path.back());
  const std::string listing = folderListing(view);
  std::string html;
  std::size_t headLength = 0;
  bool notice = false;
  std::string bytes;
  FileDescriptor readme;
  std::vector<std::string> readmePath = segments;
  const auto chosen = folderReadme(view.entries);
  if (chosen) readmePath.push_back(view.entries[*chosen].name);
  if (chosen && openInside(root.get(), readmePath, readme) == Opened::ok &&
      readWhole(readme.get(), settings.maxSize, bytes) == ReadOutcome::ok) {
    notice = page.dialect == Dialect::tolvu && readsBetterAsGithub(bytes);
    std::string rendered;
    std::optional<std::size_t> head;
    {
      std::optional<AddressRewrite> carry;
      if (!carried.empty())
        carry.emplace([&carried](std::string_view address) { return withCarriedQuery(address, carried); });
      renderPage(std::move(bytes), title, RenderOptions{false, false, page.dialect, page.highlight}, page.style,
                 [&rendered, &head](std::string_view piece) {
                   rendered += piece;
                   if (!head) head = rendered.size();
                 });
    }
    headLength = head.value_or(0);
    html = rendered.substr(0, headLength) + listing + "<section class=\"tolvu-readme\" aria-label=\"" +
           shownName(view.entries[*chosen].name) + "\">\n" +
           rendered.substr(headLength,
                           rendered.size() - headLength - std::min(rendered.size() - headLength, kPageTail.size())) +
           "</section>\n" + std::string(kPageTail);
  } else {
    html = pageHead(title, page.style);
    headLength = html.size();
    html += listing;
    html += kPageTail;
  }
  const std::size_t before = html.size();
  html = inEnglish(std::move(html));
  headLength += html.size() - before;
  if (!settings.nav) {
    html.insert(html.size() - kPageTail.size(), otherDialectLink(page, defaults));
    return html;
  }
  const NavPage shown{{}, {}, otherDialectHref("./", page, defaults), page.dialect, notice};
  return framedPage(std::move(html), headLength, navigationFrame(view, shown));
}

// A file as it is: whole, or the ranges asked for, streamed from its descriptor; its validators
// answer a conditional request with 304.
Answer PreviewServer::State::fileAnswer(const HttpExchange& exchange, FileDescriptor file, const struct stat& info,
                                        std::string_view type, const char* policy) const {
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string etag = "\"" + fileTag(info) + "\"";
  const std::string modified = httpDate(info.st_mtim.tv_sec);
  Answer answer;
  answer.policy = policy;
  answer.headers = {{"ETag", etag}, {"Last-Modified", modified}, {"Accept-Ranges", "bytes"}};
  const std::string ifNoneMatch = header(exchange, "If-None-Match");
  const auto ifModifiedSince = parsedHttpDate(header(exchange, "If-Modified-Since"));
  if (!ifNoneMatch.empty() ? etagMatches(ifNoneMatch, etag)
                           : ifModifiedSince && info.st_mtim.tv_sec <= *ifModifiedSince) {
    answer.status = 304;
    answer.unchangedSize = size;
    return answer;
  }
  // A range of another version of the file would mix two versions: then the whole file.
  const std::string ifRange = header(exchange, "If-Range");
  const RangeRequest ranges = ifRange.empty() || ifRange == etag || ifRange == modified
                                  ? rangeRequest(header(exchange, "Range"), size)
                                  : RangeRequest{};
  const std::string total = std::to_string(size);
  const auto rangeText = [](const ByteRange& range) {
    return std::to_string(range.first) + "-" + std::to_string(range.last);
  };
  switch (ranges.kind) {
    case RangeRequest::Kind::unsatisfiable: {
      Answer refused = plain(416, "Range not satisfiable.");
      refused.headers.emplace_back("Content-Range", "bytes */" + total);
      return refused;
    }
    case RangeRequest::Kind::whole:
      answer.headers.emplace_back("Content-Type", std::string(type));
      answer.body.push_back(BodyPiece::fromFile(0, size));
      break;
    case RangeRequest::Kind::ranges:
      answer.status = 206;
      if (ranges.ranges.size() == 1) {
        const ByteRange& range = ranges.ranges.front();
        answer.headers.emplace_back("Content-Type", std::string(type));
        answer.headers.emplace_back("Content-Range", "bytes " + rangeText(range) + "/" + total);
        answer.body.push_back(BodyPiece::fromFile(range.first, range.last - range.first + 1));
        break;
      }
      // The boundary must not occur in the parts: the file's validator in it makes that likely
      // enough for a file that does not quote its own validator.
      char boundary[40];
      std::snprintf(boundary, sizeof boundary, "tolvu-%016llx", static_cast<unsigned long long>(fnv1a(etag)));
      answer.headers.emplace_back("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
      for (const ByteRange& range : ranges.ranges) {
        answer.body.push_back(BodyPiece::of("\r\n--" + std::string(boundary) +
                                            "\r\nContent-Type: " + std::string(type) + "\r\nContent-Range: bytes " +
                                            rangeText(range) + "/" + total + "\r\n\r\n"));
        answer.body.push_back(BodyPiece::fromFile(range.first, range.last - range.first + 1));
      }
      answer.body.push_back(BodyPiece::of("\r\n--" + std::string(boundary) + "--\r\n"));
      break;
  }
  answer.file = std::move(file);
  return answer;
}

PreviewServer::PreviewServer(ServeSettings settings, std::FILE* log) : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->log = log;
  state_->pageTagSuffix = std::string("\n") + TOLVU_VERSION;
}

PreviewServer::~PreviewServer() {
  stop();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return !state_->running; });
}

std::variant<int, std::string> PreviewServer::bind() {
  State& state = *state_;
  const std::string& folder = state.settings.folder;
  state.root = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state.root) return "cannot serve " + folder + ": " + std::strerror(errno);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    const std::string_view path = real;
    const auto slash = path.rfind('/');
    state.siteTitle = slash == std::string_view::npos || slash + 1 == path.size() ? std::string(path)
                                                                                  : std::string(path.substr(slash + 1));
    std::free(real);
  }
  if (state.siteTitle.empty()) state.siteTitle = folder;

  const auto unusable = [&state](int error) {
    return "cannot listen on " + hostForUrl(state.settings.bind) + ":" + std::to_string(state.settings.port) + ": " +
           std::strerror(error) + (error == EADDRINUSE ? " (--port 0 picks a free port)" : "");
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string address = state.settings.bind;
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (const int failure = ::getaddrinfo(address.c_str(), std::to_string(state.settings.port).c_str(), &hints, &found);
      failure != 0)
    return "cannot listen on " + hostForUrl(state.settings.bind) + ":" + std::to_string(state.settings.port) + ": " +
           ::gai_strerror(failure);
  int error = EADDRNOTAVAIL;
  for (const addrinfo* candidate = found; candidate && !state.listener; candidate = candidate->ai_next) {
    FileDescriptor listener(
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, candidate->ai_protocol));
    const int one = 1;
    if (!listener || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.get(), candidate->ai_addr, candidate->ai_addrlen) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
      error = errno;
      continue;
    }
    state.listener = std::move(listener);
  }
  ::freeaddrinfo(found);
  if (!state.listener) return unusable(error);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(state.listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  state.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  return state.port;
}

void PreviewServer::run() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.stopRequested || !state.listener) return;
    state.running = true;
  }
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  // The connections the open-file limit leaves room for, with a file open for each.
  rlimit files{};
  const rlim_t fileLimit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  HttpServer::Limits limits;
  limits.headTimeout = state.settings.headTimeout;
  limits.stallTimeout = state.settings.stallTimeout;
  limits.minimumRate = state.settings.minimumRate;
  limits.rateGrace = state.settings.rateGrace;
  limits.perClient = std::max(1u, state.settings.connectionsPerClient);
  limits.spare = kSpareConnections;
  switch (state.settings.requestLog) {
    case ServeSettings::RequestLog::every: break;
    case ServeSettings::RequestLog::requests:
      // A page's reload requests come back every 25 seconds, and every half second when many wait:
      // only their failures are worth a line.
      limits.logs = [](std::string_view target, std::string_view status) {
        const auto question = target.find('?');
        const bool reloading =
            question != std::string_view::npos && reloadVersion(target.substr(question + 1)).has_value();
        return !reloading || status.starts_with('5');
      };
      break;
    case ServeSettings::RequestLog::failures:
      limits.logs = [](std::string_view, std::string_view status) {
        return status.starts_with('4') || status.starts_with('5');
      };
      break;
  }
  limits.total =
      std::max(static_cast<unsigned>(std::clamp<rlim_t>(fileLimit / 2, 64, 4096)), limits.perClient + limits.spare);
  // As many renders as cores for one client, and a thread more for the others; a thread for the
  // connections of each two cores.
  state.workers = std::make_unique<Workers>(cores + 1, cores);
  const std::size_t connectionThreads = std::clamp(cores / 2, 1u, 8u);
  if (state.settings.reload)
    state.changes =
        std::make_unique<ChangeWatch>(ChangeWatch::Limits{state.settings.reloadsPerClient, state.settings.reloadsTotal,
                                                          state.settings.reloadTimeout, state.settings.reloadQuiet});
  {
    std::lock_guard lock(state.mutex);
    state.http = std::make_unique<HttpServer>(state.listener.get(), limits, connectionThreads, state, state.log);
    if (state.stopRequested) state.http->stop();
  }
  // Until stop(): then no new connection; the answers in flight may finish, for a while; work not
  // begun is refused.
  state.http->run(kStopGrace);
  state.windingDown = true;
  if (state.changes) state.changes->stopAll();
  state.workers->waitIdle();
  {
    std::lock_guard lock(state.mutex);
    state.http.reset();
  }
  state.changes.reset();
  state.workers.reset();
  std::lock_guard lock(state.mutex);
  state.running = false;
  state.changed.notify_all();
}

void PreviewServer::stop() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  state.stopRequested = true;
  if (state.http) state.http->stop();
  state.changed.notify_all();
}

int serve(const ServeSettings& settings) {
  // SIGINT and SIGTERM are taken by one waiting thread; every thread started later inherits the
  // mask, so no worker is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  PreviewServer server(settings);
  const auto bound = server.bind();
  if (const auto* error = std::get_if<std::string>(&bound)) {
    std::fprintf(stderr, "tolvu: %s\n", error->c_str());
    return 1;
  }
  const std::string url = "http://" + hostForUrl(settings.bind) + ":" + std::to_string(std::get<int>(bound)) + "/";
  std::string urls = url;
  if (settings.bind == "0.0.0.0" || settings.bind == "::" || settings.bind == "[::]") {
    // Every address the server answers to, this machine's own: never the unspecified one, which
    // names no machine and which the host check refuses.
    urls.clear();
    for (const std::string& address : ownAddresses(settings.bind != "0.0.0.0"))
      urls += (urls.empty() ? "" : " ") + std::string("http://") + hostForUrl(address) + ":" +
              std::to_string(std::get<int>(bound)) + "/";
  }
  std::printf("Serving %s at %s\n", settings.shown.empty() ? settings.folder.c_str() : settings.shown.c_str(),
              urls.c_str());
  std::fflush(stdout);
  if (!isLoopbackAddress(settings.bind))
    std::fprintf(stderr, "tolvu: warning: listening on %s makes %s visible to other machines on the network\n",
                 settings.bind.c_str(), settings.folder.c_str());
  if (settings.open) {
    const bool anyAddress = settings.bind == "0.0.0.0" || settings.bind == "::";
    openInBrowser(anyAddress ? "http://localhost:" + std::to_string(std::get<int>(bound)) + "/" : url);
  }

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    // Whatever the clients do, and however long a page takes to render, the process ends soon
    // after the signal.
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::milliseconds(1900), [&done] { return done; })) {
      std::fflush(nullptr);
      ::_exit(0);
    }
  });
  server.run();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
  waiter.join();
  return 0;
}

}  // namespace tolvu
