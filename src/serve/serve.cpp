#include "serve/serve.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <thread>
#include <unordered_map>
#include <utility>

#include "tree/beneath.h"
#include "serve/watch.h"
#include "preview/page.h"
#include "preview/pipeline.h"
#include "text/html.h"
#include "text/utf.h"

extern char** environ;

namespace tolvu {

namespace {

using Clock = std::chrono::steady_clock;

// A request head (line and headers) larger than this is refused by the library with 431; the
// connection's memory is this and room for the answer's head and one block of its body.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kConnectionMemory = kHeadBytes + 32 * 1024;
// One read of a file or a long page hands this much to the socket at most.
constexpr std::size_t kBlockBytes = 32 * 1024;
// Bodies up to this size go out in the same write as their head.
constexpr std::size_t kBufferedBody = 64 * 1024;
// Beyond a client's connections, this many more are answered 503 before the library refuses them.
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A part of an answer's body: text, or a range of the answer's open file.
struct Piece {
  std::string text;
  bool fromFile = false;
  std::uint64_t offset = 0, length = 0;
  std::uint64_t size() const { return fromFile ? length : text.size(); }
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  FileDescriptor file;
  std::vector<Piece> body;
  std::string policy = kSecurityPolicy;
  bool close = false;  // the connection ends after this answer
  // A 304 says how long the unchanged answer is (or nothing): never 0 for a file that is not empty.
  std::optional<std::uint64_t> unchangedSize;
};

ssize_t noBody(void*, std::uint64_t, char*, std::size_t) { return MHD_CONTENT_READER_END_OF_STREAM; }

Answer plain(int status, const std::string& message) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body.push_back({message + "\n"});
  return answer;
}

// How far an answer's body has gone: bytes handed to the library, and when they last moved on.
struct Progress {
  Clock::time_point start = Clock::now();
  std::atomic<std::uint64_t> handed{0};
  std::atomic<Clock::rep> moved{Clock::now().time_since_epoch().count()};
};

// Hands an answer's body to the library one block at a time, from its text or with pread from the
// file that was checked, so memory never grows with the file; notes its progress for the watch.
class BodyReader {
 public:
  BodyReader(FileDescriptor file, std::vector<Piece> pieces, std::shared_ptr<Progress> progress)
      : file_(std::move(file)), pieces_(std::move(pieces)), progress_(std::move(progress)) {}

  static ssize_t read(void* self, std::uint64_t position, char* into, std::size_t max) {
    auto& reader = *static_cast<BodyReader*>(self);
    const ssize_t got = reader.readAt(position, into, max);
    if (got > 0) {
      reader.progress_->handed = position + static_cast<std::uint64_t>(got);
      reader.progress_->moved = Clock::now().time_since_epoch().count();
    }
    return got;
  }
  static void release(void* self) { delete static_cast<BodyReader*>(self); }

 private:
  ssize_t readAt(std::uint64_t position, char* into, std::size_t max) {
    if (position < pieceStart_) piece_ = 0, pieceStart_ = 0;
    while (piece_ < pieces_.size() && position >= pieceStart_ + pieces_[piece_].size())
      pieceStart_ += pieces_[piece_++].size();
    if (piece_ == pieces_.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    const Piece& piece = pieces_[piece_];
    const std::uint64_t within = position - pieceStart_;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(max, piece.size() - within));
    if (!piece.fromFile) {
      std::memcpy(into, piece.text.data() + within, count);
      return static_cast<ssize_t>(count);
    }
    ssize_t got;
    do got = ::pread(file_.get(), into, count, static_cast<off_t>(piece.offset + within));
    while (got < 0 && errno == EINTR);
    // A file that shrank cannot give the length promised: the connection ends.
    return got > 0 ? got : MHD_CONTENT_READER_END_WITH_ERROR;
  }

  FileDescriptor file_;
  std::vector<Piece> pieces_;
  std::shared_ptr<Progress> progress_;
  std::size_t piece_ = 0;
  std::uint64_t pieceStart_ = 0;
};

// What the head of a request says about itself, beyond what the library checks.
struct HeadFacts {
  int hosts = 0, lengths = 0, encodings = 0;
  bool badName = false;  // a name with white space in it (before its colon), or empty
  bool body = false;     // a body is announced
  // Two Hosts, two lengths or a length and an encoding: the parties on the way may each read
  // another request here.
  bool malformed() const { return badName || hosts > 1 || lengths > 1 || (lengths > 0 && encodings > 0); }
};

MHD_Result noteHeader(void* facts, MHD_ValueKind, const char* key, const char* value) {
  auto& head = *static_cast<HeadFacts*>(facts);
  const std::string_view name = key;
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) head.badName = true;
  if (strcasecmp(key, "Host") == 0) ++head.hosts;
  if (strcasecmp(key, "Content-Length") == 0) {
    ++head.lengths;
    if (std::string_view(value) != "0") head.body = true;
  }
  if (strcasecmp(key, "Transfer-Encoding") == 0) {
    ++head.encodings;
    head.body = true;
  }
  return MHD_YES;
}

// One request, from its line to the end of its answer: the library's context for it.
struct Exchange {
  std::string target;  // as the client sent it
  std::string method, version;
  Clock::time_point start = Clock::now();
  int status = 0;  // 0 until answered by us (the library answers malformed requests itself)
  HeadFacts head;
  bool working = false;
  std::optional<Answer> ready;  // from a worker
};

// Watches every connection. While it waits for a request head, the head must be whole in time, or
// the connection ends (with 408 if a request had begun or none came before). While a body goes
// out, it must keep moving and, after the grace time, keep the minimum rate on average. The
// library's own timeout restarts with every byte, so a client that dribbles its head would hold it
// for ever; and the library asks for more of a body only once the socket's buffer is half empty,
// which a client that reads a trickle may never allow. Also counts the connections of each client
// address.
class ConnectionWatch {
 public:
  ConnectionWatch(const ServeSettings& settings, std::FILE* log)
      : headTimeout_(settings.headTimeout),
        stallTimeout_(std::max<std::chrono::seconds>(settings.stallTimeout, std::chrono::seconds(1))),
        rateGrace_(settings.rateGrace),
        minimumRate_(static_cast<double>(settings.minimumRate)),
        log_(log) {
    thread_ = std::thread([this] { loop(); });
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;
  ~ConnectionWatch() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void opened(const MHD_Connection* connection, int socket, std::string client) {
    std::lock_guard lock(mutex_);
    ++clients_[client];
    watched_[connection] = Watched{socket, std::move(client), Clock::now() + headTimeout_, false, false};
    planWake(Clock::now() + headTimeout_);
  }
  // The library closes the socket only after this: no other connection can have its number yet.
  void closed(const MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto found = watched_.find(connection);
    if (found == watched_.end()) return;
    if (--clients_[found->second.client] == 0) clients_.erase(found->second.client);
    watched_.erase(found);
  }
  void requestBegun(const MHD_Connection* connection) {
    update(connection, [](Watched& w) { w.idle = false; });
  }
  void headArrived(const MHD_Connection* connection) {
    update(connection, [](Watched& w) { w.answering = true; });
  }
  void streaming(const MHD_Connection* connection, std::shared_ptr<Progress> progress) {
    update(connection, [&progress](Watched& w) { w.progress = std::move(progress); });
    std::lock_guard lock(mutex_);
    planWake(Clock::now() + kStreamCheck);
  }
  void answered(const MHD_Connection* connection) {
    const auto deadline = Clock::now() + headTimeout_;
    update(connection, [deadline](Watched& w) {
      w.answering = false;
      w.progress.reset();
      w.idle = true;
      w.deadline = deadline;
    });
    std::lock_guard lock(mutex_);
    planWake(deadline);
  }
  // The connections held by this connection's client, and by all clients.
  std::pair<unsigned, unsigned> load(const MHD_Connection* connection) const {
    std::lock_guard lock(mutex_);
    const auto found = watched_.find(connection);
    const auto client = found == watched_.end() ? clients_.end() : clients_.find(found->second.client);
    return {client == clients_.end() ? 0u : client->second, static_cast<unsigned>(watched_.size())};
  }

 private:
  struct Watched {
    int socket;
    std::string client;
    Clock::time_point deadline;
    bool answering;                           // a request is being answered: no head deadline
    bool idle;                                // kept alive after an answer, no request line since
    std::shared_ptr<Progress> progress = {};  // of the body going out
  };
  static constexpr auto kStreamCheck = std::chrono::milliseconds(250);

  // True when the body going out has stood still too long, or comes out too slowly.
  bool tooSlow(const Progress& progress, Clock::time_point now) const {
    const Clock::time_point moved{Clock::duration(progress.moved.load())};
    const auto elapsed = now - progress.start;
    return now - moved > stallTimeout_ ||
           (elapsed > rateGrace_ &&
            static_cast<double>(progress.handed) < minimumRate_ * std::chrono::duration<double>(elapsed).count());
  }

  template <typename Change>
  void update(const MHD_Connection* connection, Change change) {
    std::lock_guard lock(mutex_);
    if (const auto found = watched_.find(connection); found != watched_.end()) change(found->second);
  }

  void planWake(Clock::time_point when) {
    if (when >= plannedWake_) return;
    plannedWake_ = when;
    wake_.notify_one();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
      const auto now = Clock::now();
      auto soonest = now + std::chrono::seconds(1);
      for (auto& [connection, watched] : watched_) {
        if (watched.socket < 0) continue;
        if (watched.answering) {
          if (!watched.progress) continue;
          if (tooSlow(*watched.progress, now)) {
            // Reset, not closed in order: the bytes still queued for a slow reader are dropped.
            const linger reset{1, 0};
            ::setsockopt(watched.socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::shutdown(watched.socket, SHUT_RDWR);
            watched.socket = -1;
          } else {
            soonest = std::min(soonest, now + kStreamCheck);
          }
          continue;
        }
        if (watched.deadline > now) {
          soonest = std::min(soonest, watched.deadline);
          continue;
        }
        // A last word to a client that began a request, without waiting; shutting the socket down
        // makes the library close the connection from its own thread.
        if (!watched.idle) {
          static constexpr std::string_view kTimeout =
              "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
          [[maybe_unused]] const auto ignored =
              ::send(watched.socket, kTimeout.data(), kTimeout.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          std::fputs("- - 408 0.0 ms\n", log_);
        }
        ::shutdown(watched.socket, SHUT_RDWR);
        watched.socket = -1;
      }
      plannedWake_ = soonest;
      wake_.wait_until(lock, soonest);
    }
  }

  std::chrono::milliseconds headTimeout_;
  std::chrono::seconds stallTimeout_;
  std::chrono::milliseconds rateGrace_;
  double minimumRate_;
  std::FILE* log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<const MHD_Connection*, Watched> watched_;
  std::map<std::string, unsigned> clients_;
  Clock::time_point plannedWake_ = Clock::time_point::max();
  bool closed_ = false;
  std::thread thread_;
};

// Threads for the work that takes time (rendering a page, listing a folder), so that the
// library's threads only move bytes.
class Workers {
 public:
  explicit Workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }
  void waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      job();
      lock.lock();
      --busy_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// Control bytes, non-ASCII bytes and the backslash written as \xHH: a request cannot forge a log
// line or talk to the terminal.
std::string loggable(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out;
}

std::string encodedPath(const RequestPath& path) {
  std::string out = "/";
  for (const std::string& segment : path.segments) out += percentEncoded(segment) + "/";
  return out;
}

std::string decodedPath(const RequestPath& path, bool folder) {
  std::string out = "/";
  for (std::size_t i = 0; i < path.segments.size(); ++i) {
    out += path.segments[i];
    if (folder || i + 1 < path.segments.size()) out += '/';
  }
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

// The folder's visible sub-folders and Markdown files, read through its descriptor. Symbolic links
// are resolved as a request for them would be, and left out when that would be refused.
std::vector<IndexEntry> folderEntries(int root, FileDescriptor folder, const std::vector<std::string>& segments) {
  std::vector<IndexEntry> entries;
  const int folderFd = ::dup(folder.get());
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
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      path.push_back(name);
      FileDescriptor target;
      const bool inside = openInside(root, path, target) == Opened::ok && ::fstat(target.get(), &info) == 0;
      path.pop_back();
      if (!inside) continue;
    }
    const bool isFolder = S_ISDIR(info.st_mode);
    if (!isFolder && !(S_ISREG(info.st_mode) && isMarkdownName(name))) continue;
    entries.push_back({name, isFolder, isFolder ? 0 : static_cast<std::uintmax_t>(info.st_size)});
  }
  ::closedir(listing);
  return entries;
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

std::string hostForUrl(const std::string& address) {
  if (address.find(':') != std::string::npos && !address.starts_with('[')) return "[" + address + "]";
  return address;
}

std::string numericAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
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
bool isListed(const std::string& name, bool folder) { return !isHiddenName(name) && (folder || isMarkdownName(name)); }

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

}  // namespace

struct PreviewServer::State {
  ServeSettings settings;
  std::FILE* log = stderr;
  FileDescriptor root;
  FileDescriptor listener;
  int port = 0;
  unsigned connectionLimit = 0;
  std::string pageTagSuffix;  // what else a page's validator depends on: the program and its style
  std::unique_ptr<ConnectionWatch> watch;
  std::unique_ptr<Workers> workers;
  std::unique_ptr<ChangeWatch> changes;  // with live reload
  MHD_Daemon* daemon = nullptr;
  std::atomic<int> answering{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool stopRequested = false, running = false;

  // The length of each page made lately, by its validator: a 304 must give the page's length or none,
  // and the library would give 0.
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

  using Work = std::function<Answer()>;
  // A reload request to hold until the entry `name` of `folder` changes (no name: its listing).
  struct Hold {
    FileDescriptor folder;
    std::string name;
  };
  std::variant<Answer, Work, Hold> respond(MHD_Connection* connection, const Exchange& exchange);
  std::variant<Answer, Hold> awaitChange(const RequestPath& path, FileDescriptor file, const struct stat& info,
                                         const std::string& version) const;
  void hold(MHD_Connection* connection, Exchange& exchange, Hold held);
  Answer fileAnswer(MHD_Connection* connection, FileDescriptor file, const struct stat& info, std::string_view type,
                    const char* policy) const;
  MHD_Result queue(MHD_Connection* connection, Exchange& exchange, Answer answer) const;

  static MHD_Result handle(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, std::size_t* uploadSize, void** context);
  static void* requestBegun(void* self, const char* uri, MHD_Connection* connection);
  static void requestEnded(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode);
  static void connectionChanged(void* self, MHD_Connection* connection, void** socketContext,
                                MHD_ConnectionNotificationCode code);
};

void* PreviewServer::State::requestBegun(void* self, const char* uri, MHD_Connection* connection) {
  static_cast<State*>(self)->watch->requestBegun(connection);
  // Held by the connection too: the library does not end every request it refuses itself.
  const auto* held = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* current = held ? static_cast<std::unique_ptr<Exchange>*>(held->socket_context) : nullptr;
  if (!current) return nullptr;
  *current = std::make_unique<Exchange>();
  (*current)->target = uri;
  return current->get();
}

void PreviewServer::State::requestEnded(void* self, MHD_Connection* connection, void** context,
                                        MHD_RequestTerminationCode how) {
  State& state = *static_cast<State*>(self);
  if (how == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED || how == MHD_REQUEST_TERMINATED_WITH_ERROR) {
    // Cut off: the bytes still queued for a client that stopped reading are dropped with a reset,
    // rather than left for it to take at its own pace after the connection is gone.
    if (const auto* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      const linger reset{1, 0};
      ::setsockopt(socket->connect_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }
  auto* exchange = static_cast<Exchange*>(*context);
  *context = nullptr;
  if (!exchange) return;
  if (!exchange->method.empty()) --state.answering;
  if (exchange->status != 0) {
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - exchange->start).count();
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d %.1f ms\n", exchange->status, milliseconds);
    const std::string line = loggable(exchange->method) + " " + loggable(exchange->target) + tail;
    std::fwrite(line.data(), 1, line.size(), state.log);
  }
  state.watch->answered(connection);
  if (const auto* held = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
    if (auto* current = static_cast<std::unique_ptr<Exchange>*>(held->socket_context)) current->reset();
}

void PreviewServer::State::connectionChanged(void* self, MHD_Connection* connection, void** socketContext,
                                             MHD_ConnectionNotificationCode code) {
  State& state = *static_cast<State*>(self);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    delete static_cast<std::unique_ptr<Exchange>*>(*socketContext);
    *socketContext = nullptr;
    return state.watch->closed(connection);
  }
  *socketContext = new std::unique_ptr<Exchange>;
  const auto* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const auto* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!fd || !client) return;
  // Every answer goes out as soon as it is written, never held back for a later segment.
  const int one = 1;
  ::setsockopt(fd->connect_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  state.watch->opened(connection, fd->connect_fd, numericAddress(client->client_addr));
}

MHD_Result PreviewServer::State::handle(void* self, MHD_Connection* connection, const char*, const char* method,
                                        const char* version, const char*, std::size_t* uploadSize, void** context) {
  State& state = *static_cast<State*>(self);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) return MHD_NO;
  if (exchange->ready) {  // back from a worker
    Answer answer = std::move(*exchange->ready);
    exchange->ready.reset();
    return state.queue(connection, *exchange, std::move(answer));
  }
  if (exchange->working || exchange->status != 0) {
    *uploadSize = 0;  // a body is never read: the connection closes after the answer
    return MHD_YES;
  }
  if (exchange->method.empty()) {
    // The head is whole. The library keeps a connection open only for an answer queued on a later
    // call, once it knows there is no body: a request with a body, or a malformed head, is answered
    // now, and the connection then closes.
    exchange->method = method;
    exchange->version = version;
    state.watch->headArrived(connection);
    ++state.answering;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &noteHeader, &exchange->head);
    if (!exchange->head.body && !exchange->head.malformed()) return MHD_YES;
  }
  std::variant<Answer, Work, Hold> response;
  try {
    response = state.respond(connection, *exchange);
  } catch (const std::exception&) {  // out of memory: this request fails, not the server
    response = plain(500, "Internal error.");
  }
  if (auto* answer = std::get_if<Answer>(&response)) return state.queue(connection, *exchange, std::move(*answer));
  if (auto* held = std::get_if<Hold>(&response)) {
    state.hold(connection, *exchange, std::move(*held));
    return MHD_YES;
  }
  exchange->working = true;
  MHD_suspend_connection(connection);
  state.workers->post([&state, connection, exchange, work = std::move(std::get<Work>(response))] {
    try {
      exchange->ready = state.stopping ? plain(503, "The server is stopping.") : work();
    } catch (const std::exception&) {  // out of memory: this request fails, not the server
      exchange->ready = plain(500, "Internal error.");
    }
    MHD_resume_connection(connection);
  });
  return MHD_YES;
}

MHD_Result PreviewServer::State::queue(MHD_Connection* connection, Exchange& exchange, Answer answer) const {
  std::uint64_t size = 0;
  for (const Piece& piece : answer.body) size += piece.size();
  MHD_Response* response = nullptr;
  if (answer.unchangedSize) {
    // Its length goes in the head; the library sends no body with a 304.
    response = MHD_create_response_from_callback(*answer.unchangedSize, kBlockBytes, &noBody, nullptr, nullptr);
  } else if (!answer.file && size <= kBufferedBody) {
    std::string text;
    for (const Piece& piece : answer.body) text += piece.text;
    response = MHD_create_response_from_buffer(text.size(), text.data(), MHD_RESPMEM_MUST_COPY);
  } else {
    auto progress = std::make_shared<Progress>();
    watch->streaming(connection, progress);
    auto* reader = new BodyReader(std::move(answer.file), std::move(answer.body), std::move(progress));
    response = MHD_create_response_from_callback(size, kBlockBytes, &BodyReader::read, reader, &BodyReader::release);
    if (!response) BodyReader::release(reader);
  }
  if (!response) return MHD_NO;
  for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_add_response_header(response, "Content-Security-Policy", answer.policy.c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control", "no-cache");
  if (answer.close) MHD_add_response_header(response, "Connection", "close");
  exchange.status = answer.status;
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

// Waits in the change watch, off the library's threads: the connection sleeps until the wake.
void PreviewServer::State::hold(MHD_Connection* connection, Exchange& exchange, Hold held) {
  exchange.working = true;
  MHD_suspend_connection(connection);
  const auto* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const auto* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const auto wake = [connection, exchange = &exchange](ChangeWatch::Outcome outcome) {
    exchange->ready = reloadAnswer(outcome);
    MHD_resume_connection(connection);
  };
  const auto kept = socket && client ? changes->hold(held.folder.get(), std::move(held.name), &isListed,
                                                     socket->connect_fd, numericAddress(client->client_addr), wake)
                                     : ChangeWatch::Held::unwatchable;
  if (kept == ChangeWatch::Held::held) return;
  Answer refused;
  switch (kept) {
    case ChangeWatch::Held::tooMany: refused = plain(429, "Too many pages are waiting for changes."); break;
    case ChangeWatch::Held::stopping: refused = reloadAnswer(ChangeWatch::Outcome::stopping); break;
    default: refused = plain(503, "Cannot watch this file for changes."); break;
  }
  refused.headers.emplace_back("Retry-After", "1");
  exchange.ready = std::move(refused);
  MHD_resume_connection(connection);
}

// A reload request: answered at once when the file or folder is no longer the version the page
// shows, else held in the folder where it really lies (a link's target, beneath the served folder).
std::variant<Answer, PreviewServer::State::Hold> PreviewServer::State::awaitChange(const RequestPath& path,
                                                                                   FileDescriptor file,
                                                                                   const struct stat& info,
                                                                                   const std::string& version) const {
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
  return held;
}

std::variant<Answer, PreviewServer::State::Work, PreviewServer::State::Hold> PreviewServer::State::respond(
    MHD_Connection* connection, const Exchange& exchange) {
  const HeadFacts& head = exchange.head;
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
  const auto [client, all] = watch->load(connection);
  if (client > std::max(1u, settings.connectionsPerClient) || all + kSpareConnections > connectionLimit || stopping) {
    Answer busy = plain(503, stopping ? "The server is stopping." : "Too many connections; try again.");
    busy.headers.emplace_back("Retry-After", "1");
    busy.close = true;
    return busy;
  }
  const auto* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  std::string localAddress;
  if (socket && ::getsockname(socket->connect_fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
    localAddress = numericAddress(reinterpret_cast<const sockaddr*>(&local));
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  if (!host && exchange.version != "HTTP/1.0") return closing(plain(400, "Host header missing."));
  if (host && !isAllowedHost(host, settings.bind, localAddress, port))
    return closing(plain(421, "This server answers only to localhost and its own address."));
  if (exchange.target.find_first_of(" \t") != std::string::npos) return closing(plain(400, "Malformed request."));
  if (exchange.method != "GET" && exchange.method != "HEAD") {
    Answer refused = plain(405, "Only GET and HEAD are allowed.");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return closing(std::move(refused));
  }

  const std::string_view target = exchange.target;
  const auto question = target.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto path = requestPath(target.substr(0, question));
  if (!path) return closing(plain(404, "Not found."));
  const PageQuery defaults{settings.style, false, settings.dialect, settings.highlight};
  const auto asked = pageQuery(query, defaults);
  if (const auto* error = std::get_if<std::string>(&asked)) return closing(plain(400, "Bad query: " + *error + "."));
  const PageQuery& page = std::get<PageQuery>(asked);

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
      return closing(plain(404, "Not found."));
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
    return [this, folder = std::make_shared<FileDescriptor>(std::move(file)), segments = path->segments,
            title = decodedPath(*path, true), style = page.style, carried, close = head.body,
            dialectLink = otherDialectLink(page, defaults), nonce, version]() mutable {
      std::string html = pageHead(text::toUtf8(text::escaped(text::decodeUtf8(title))), style);
      html += indexBody(title, folderEntries(root.get(), std::move(*folder), segments), carried);
      html += dialectLink;
      html += kPageTail;
      Answer index;
      if (nonce) {
        html = withReload(std::move(html), *nonce, version);
        index.policy = reloadPolicy(kSecurityPolicy, *nonce);
      }
      index.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      index.body.push_back({std::move(html)});
      index.close = close;
      return index;
    };
  }

  if (path->trailingSlash || !S_ISREG(info.st_mode)) return closing(plain(404, "Not found."));  // a file is no folder
  if (static_cast<std::uintmax_t>(info.st_size) > settings.maxSize)
    return closing(plain(413, "File larger than " + std::to_string(settings.maxSize) + " bytes."));
  const std::string& name = path->segments.back();
  if (isMarkdownName(name) && page.raw)
    return closing(fileAnswer(connection, std::move(file), info, "text/plain; charset=utf-8", kSecurityPolicy));
  if (!isMarkdownName(name)) {
    const std::string_view type = mediaType(name);
    const bool document = type.starts_with("text/html") || type.starts_with("image/svg+xml");
    return closing(fileAnswer(connection, std::move(file), info, type, document ? kDocumentPolicy : kSecurityPolicy));
  }

  // A page: the same file in the same style gives the same page. With live reload, no two pages are
  // the same (each has its own nonce): a page is never 304, so no cached copy meets a new policy.
  const auto nonce = settings.reload ? freshNonce() : std::nullopt;
  char hash[24];
  std::string tagged = page.style.css() + pageTagSuffix;
  if (page.dialect != Dialect::tolvu) tagged.append(" dialect=").append(rawValue(page.dialect));
  if (page.highlight) tagged += " highlight";
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(tagged)));
  const std::string etag = nonce ? std::string() : "\"" + fileTag(info) + "-" + hash + "\"";
  if (const std::string ifNoneMatch = header(connection, "If-None-Match");
      !etag.empty() && !ifNoneMatch.empty() && etagMatches(ifNoneMatch, etag)) {
    if (const auto size = pageSize(etag)) {
      Answer same;
      same.status = 304;
      same.headers.emplace_back("ETag", etag);
      same.unchangedSize = size;
      return closing(std::move(same));
    }
  }
  RenderOptions options;
  options.dialect = page.dialect;
  options.highlight = page.highlight;
  return [this, file = std::make_shared<FileDescriptor>(std::move(file)), name, style = page.style, options, etag,
          close = head.body, nonce, version] {
    std::string bytes;
    switch (readWhole(file->get(), settings.maxSize, bytes)) {
      case ReadOutcome::unreadable: return plain(500, "Cannot read the file.");
      case ReadOutcome::tooLarge: return plain(413, "File larger than " + std::to_string(settings.maxSize) + " bytes.");
      case ReadOutcome::ok: break;
    }
    Answer rendered;
    rendered.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    if (nonce) {
      rendered.body.push_back({withReload(renderPage(std::move(bytes), name, options, style), *nonce, version)});
      rendered.policy = reloadPolicy(kSecurityPolicy, *nonce);
    } else {
      rendered.headers.emplace_back("ETag", etag);
      rendered.body.push_back({renderPage(std::move(bytes), name, options, style)});
      rememberPageSize(etag, rendered.body.back().text.size());
    }
    rendered.close = close;
    return rendered;
  };
}

// A file as it is: whole, or the ranges asked for, streamed from its descriptor; its validators
// answer a conditional request with 304.
Answer PreviewServer::State::fileAnswer(MHD_Connection* connection, FileDescriptor file, const struct stat& info,
                                        std::string_view type, const char* policy) const {
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string etag = "\"" + fileTag(info) + "\"";
  const std::string modified = httpDate(info.st_mtim.tv_sec);
  Answer answer;
  answer.policy = policy;
  answer.headers = {{"ETag", etag}, {"Last-Modified", modified}, {"Accept-Ranges", "bytes"}};
  const std::string ifNoneMatch = header(connection, "If-None-Match");
  const auto ifModifiedSince = parsedHttpDate(header(connection, "If-Modified-Since"));
  if (!ifNoneMatch.empty() ? etagMatches(ifNoneMatch, etag)
                           : ifModifiedSince && info.st_mtim.tv_sec <= *ifModifiedSince) {
    answer.status = 304;
    answer.unchangedSize = size;
    return answer;
  }
  // A range of another version of the file would mix two versions: then the whole file.
  const std::string ifRange = header(connection, "If-Range");
  const RangeRequest ranges = ifRange.empty() || ifRange == etag || ifRange == modified
                                  ? rangeRequest(header(connection, "Range"), size)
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
      answer.body.push_back({{}, true, 0, size});
      break;
    case RangeRequest::Kind::ranges:
      answer.status = 206;
      if (ranges.ranges.size() == 1) {
        const ByteRange& range = ranges.ranges.front();
        answer.headers.emplace_back("Content-Type", std::string(type));
        answer.headers.emplace_back("Content-Range", "bytes " + rangeText(range) + "/" + total);
        answer.body.push_back({{}, true, range.first, range.last - range.first + 1});
        break;
      }
      // The boundary must not occur in the parts: the file's validator in it makes that likely
      // enough for a file that does not quote its own validator.
      char boundary[40];
      std::snprintf(boundary, sizeof boundary, "tolvu-%016llx", static_cast<unsigned long long>(fnv1a(etag)));
      answer.headers.emplace_back("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
      for (const ByteRange& range : ranges.ranges) {
        answer.body.push_back({"\r\n--" + std::string(boundary) + "\r\nContent-Type: " + std::string(type) +
                               "\r\nContent-Range: bytes " + rangeText(range) + "/" + total + "\r\n\r\n"});
        answer.body.push_back({{}, true, range.first, range.last - range.first + 1});
      }
      answer.body.push_back({"\r\n--" + std::string(boundary) + "--\r\n"});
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

  const auto unusable = [&state](int error) {
    return "cannot listen on " + hostForUrl(state.settings.bind) + ":" + std::to_string(state.settings.port) + ": " +
           std::strerror(error);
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
  const unsigned perClient = std::max(1u, state.settings.connectionsPerClient) + kSpareConnections;
  const unsigned total = static_cast<unsigned>(std::clamp<rlim_t>(fileLimit / 2, 64, 4096));
  state.connectionLimit = std::max(total, perClient);
  state.watch = std::make_unique<ConnectionWatch>(state.settings, state.log);
  state.workers = std::make_unique<Workers>(cores);
  if (state.settings.reload)
    state.changes =
        std::make_unique<ChangeWatch>(ChangeWatch::Limits{state.settings.reloadsPerClient, state.settings.reloadsTotal,
                                                          state.settings.reloadTimeout, state.settings.reloadQuiet});
  state.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC, 0, nullptr, nullptr,
      &State::handle, &state, MHD_OPTION_LISTEN_SOCKET, state.listener.get(), MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned>(cores), MHD_OPTION_CONNECTION_LIMIT, state.connectionLimit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, perClient, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, state.settings.stallTimeout.count())),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_STRICT_FOR_CLIENT, 0,
      MHD_OPTION_URI_LOG_CALLBACK, &State::requestBegun, &state, MHD_OPTION_NOTIFY_COMPLETED, &State::requestEnded,
      &state, MHD_OPTION_NOTIFY_CONNECTION, &State::connectionChanged, &state, MHD_OPTION_END);
  if (state.daemon) {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.stopRequested; });
    lock.unlock();
    // No new connection; the answers in flight may finish, for a while; work not begun is refused.
    MHD_quiesce_daemon(state.daemon);
    state.stopping = true;
    if (state.changes) state.changes->stopAll();  // held requests answer at once
    const auto until = Clock::now() + kStopGrace;
    while (state.answering > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.workers->waitIdle();  // every suspended connection has been resumed
    MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
  } else {
    std::fprintf(stderr, "tolvu: cannot start the server: %s\n", std::strerror(errno));
  }
  state.changes.reset();
  state.workers.reset();
  state.watch.reset();
  std::lock_guard lock(state.mutex);
  state.running = false;
  state.changed.notify_all();
}

void PreviewServer::stop() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  state.stopRequested = true;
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
  std::printf("Serving %s at %s\n", settings.folder.c_str(), url.c_str());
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
