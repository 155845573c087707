#include "cli/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <thread>

#include "preview/page.h"
#include "preview/pipeline.h"
#include "text/html.h"
#include "text/utf.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What a client may make the server hold. Connections wait in one waiting room, a poll loop
// that reads each request head (request line and headers) whole, at most kHeadBytes within the
// head timeout, before a worker sees it; so workers only render and write, and a client that is
// silent, dribbles bytes or sends endless headers holds neither a worker nor unbounded memory
// (the library itself bounds neither a line's length nor the number of headers, and its read
// timeout restarts with every byte).
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr int kRequestsPerConnection = 100;
// Workers render and write; a few more than cores keep every core busy while some write.
const std::size_t kWorkers = std::max<std::size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));

constexpr const char* kSecurityPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src * data:";

thread_local Clock::time_point requestStart;
thread_local bool closeAfterResponse = false;

// One client connection: its socket and the bytes received and not yet used.
struct Connection {
  explicit Connection(int fd) : socket(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }
  bool hasWholeHead() const { return pending.find("\r\n\r\n", used) != std::string::npos; }
  std::size_t pendingSize() const { return pending.size() - used; }
  void compact() {
    pending.erase(0, used);
    used = 0;
  }

  int socket;
  std::string pending;
  std::size_t used = 0;
  int served = 0;
  Clock::time_point deadline;
  bool idle = false;  // kept alive, no byte of the next request yet
};

// A request whose head has arrived whole, as the library reads it: never waits for input.
class HeadStream final : public httplib::Stream {
 public:
  explicit HeadStream(Connection& connection) : connection_(connection) {}

  bool is_readable() const override { return connection_.pendingSize() > 0; }
  bool is_writable() const override {
    pollfd ready{connection_.socket, POLLOUT, 0};
    const int got = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kWriteTimeout).count()));
    return got > 0 && (ready.revents & POLLOUT) != 0;
  }
  ssize_t read(char* ptr, std::size_t size) override {
    const std::size_t count = std::min(size, connection_.pendingSize());
    if (count == 0) return -1;  // a body, which no request here needs
    std::memcpy(ptr, connection_.pending.data() + connection_.used, count);
    connection_.used += count;
    return static_cast<ssize_t>(count);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do sent = ::send(connection_.socket, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  int socket() const override { return connection_.socket; }

 private:
  void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (query(connection_.socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  Connection& connection_;
};

// Holds the connections that are waiting for a request head, in one thread, and hands each whole
// head to `ready`. Connections whose time is up, or whose head outgrows kHeadBytes, are closed.
class WaitingRoom {
 public:
  using Ready = std::function<void(std::shared_ptr<Connection>)>;
  WaitingRoom(std::chrono::milliseconds headTimeout, Ready ready, std::FILE* log)
      : headTimeout_(headTimeout), ready_(std::move(ready)), log_(log) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;
  ~WaitingRoom() {
    close();
    for (const int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  // Takes a connection until its next head is whole; false once the room is closed.
  bool admit(std::shared_ptr<Connection> connection) {
    connection->compact();
    connection->idle = connection->served > 0 && connection->pendingSize() == 0;
    connection->deadline = Clock::now() + (connection->idle ? std::chrono::milliseconds(kKeepAliveIdle) : headTimeout_);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      arriving_.push_back(std::move(connection));
    }
    wake();
    return true;
  }

  // Closes every waiting connection; the loop ends.
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    wake();
    thread_.join();
  }

 private:
  void wake() {
    if (wake_[1] < 0) return;
    [[maybe_unused]] const auto ignored = ::write(wake_[1], "", 1);
  }

  void loop() {
    std::vector<std::shared_ptr<Connection>> waiting;
    std::vector<pollfd> ready;
    char buffer[16384];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) break;
        for (auto& connection : arriving_) waiting.push_back(std::move(connection));
        arriving_.clear();
      }
      auto soonest = Clock::now() + std::chrono::seconds(1);
      ready.assign(1, pollfd{wake_[0], POLLIN, 0});
      for (const auto& connection : waiting) {
        ready.push_back(pollfd{connection->socket, POLLIN, 0});
        soonest = std::min(soonest, connection->deadline);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
      if (::poll(ready.data(), ready.size(), static_cast<int>(std::max<long long>(0, wait))) < 0 && errno != EINTR)
        break;
      if (ready[0].revents != 0)
        while (::read(wake_[0], buffer, sizeof buffer) > 0) {
        }

      const auto now = Clock::now();
      std::vector<std::shared_ptr<Connection>> still;
      still.reserve(waiting.size());
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        auto& connection = waiting[i];
        if (ready[i + 1].revents != 0) {
          const std::size_t room = kHeadBytes - std::min(kHeadBytes, connection->pending.size());
          if (room == 0) {
            refuse(*connection, "431 Request Header Fields Too Large");
            continue;
          }
          const ssize_t got = ::recv(connection->socket, buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) continue;  // gone: closed
          if (got > 0) {
            connection->pending.append(buffer, static_cast<std::size_t>(got));
            if (connection->idle) {  // the head's time starts with its first byte
              connection->idle = false;
              connection->deadline = now + headTimeout_;
            }
          }
          if (connection->hasWholeHead()) {
            ready_(std::move(connection));
            continue;
          }
          if (connection->pending.size() >= kHeadBytes) {
            refuse(*connection, "431 Request Header Fields Too Large");
            continue;
          }
        }
        if (now >= connection->deadline) {
          if (!connection->idle) refuse(*connection, "408 Request Timeout");
          continue;
        }
        still.push_back(std::move(connection));
      }
      waiting.swap(still);
    }
  }

  // A last word before closing, without waiting: the client may not be listening.
  void refuse(const Connection& connection, std::string_view status) const {
    const std::string response =
        "HTTP/1.1 " + std::string(status) +
        "\r\nConnection: close\r\nContent-Length: 0\r\nContent-Security-Policy: " + kSecurityPolicy +
        "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n\r\n";
    [[maybe_unused]] const auto ignored =
        ::send(connection.socket, response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    const std::string line = "- - " + std::string(status.substr(0, 3)) + " 0.0 ms\n";
    std::fwrite(line.data(), 1, line.size(), log_);
  }

  std::chrono::milliseconds headTimeout_;
  Ready ready_;
  std::FILE* log_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> arriving_;
  bool closed_ = false;
  std::thread thread_;
};

// The library's server, fed from the waiting room: the library accepts and parses, the waiting
// room waits. Overrides the library's connection loop (its TLS server overrides the same one).
class HttpServer final : public httplib::Server {
 public:
  HttpServer() {
    new_task_queue = [this] { return new Queue(*this); };
  }
  std::chrono::milliseconds headTimeout{10000};
  std::FILE* log = stderr;
  // The library listens with a backlog of 5: a burst of connections (a browser opening a page and
  // its images, a load test) would see some dropped and retried a second later. Listening again
  // on the same socket widens the queue.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // The workers, and the waiting room in front of them; shut down room first, so that every
  // request in flight finishes and no new one starts.
  class Queue final : public httplib::TaskQueue {
   public:
    explicit Queue(HttpServer& server)
        : workers_(kWorkers),
          room_(
              server.headTimeout,
              [this, &server](std::shared_ptr<Connection> connection) {
                workers_.enqueue([&server, connection] { server.serveRequests(connection); });
              },
              server.log) {
      server.room_ = &room_;
    }
    void enqueue(std::function<void()> job) override { workers_.enqueue(std::move(job)); }
    void shutdown() override {
      room_.close();
      workers_.shutdown();
    }

   private:
    httplib::ThreadPool workers_;
    WaitingRoom room_;
  };

  bool process_and_close_socket(int socket) override {
    room_->admit(std::make_shared<Connection>(socket));
    return true;
  }

  // Answers the requests whose heads have arrived, then sends the connection back to wait.
  void serveRequests(const std::shared_ptr<Connection>& connection) {
    while (connection->hasWholeHead()) {
      HeadStream stream(*connection);
      requestStart = Clock::now();
      closeAfterResponse = false;
      const bool last = ++connection->served >= kRequestsPerConnection || svr_sock_ == INVALID_SOCKET;
      bool closedByClient = false;
      if (!process_request(stream, last, closedByClient, withoutCompression) || closedByClient || last ||
          closeAfterResponse)
        return;
    }
    room_->admit(connection);
  }

  // Responses go uncompressed: the library compresses with brotli at its highest quality, which
  // made a 25 KB page take ten times as long as rendering it, and the usual reader is on this
  // machine. Forgetting what the client accepts is the library's way to say so.
  static inline const std::function<void(httplib::Request&)> withoutCompression = [](httplib::Request& request) {
    request.headers.erase("Accept-Encoding");
  };

  WaitingRoom* room_ = nullptr;
};

// Control bytes, non-ASCII bytes and the backslash written as \xHH: a request cannot forge a log
// line or talk to the terminal.
std::string loggable(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out;
}

void plain(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  response.set_content(message + "\n", "text/plain; charset=utf-8");
}

// A query safe to repeat in a Location header or a link: printable ASCII only.
bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// One of as many render slots as there are cores, held while it lives. More pages rendering at once
// would only share the cores, and stretch a large page's time by the number of pages beside it.
class RenderSlot {
 public:
  RenderSlot() { slots().acquire(); }
  ~RenderSlot() { slots().release(); }
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;

 private:
  static std::counting_semaphore<>& slots() {
    static std::counting_semaphore<> shared(std::max(1u, std::thread::hardware_concurrency()));
    return shared;
  }
};

enum class ReadOutcome { ok, tooLarge, unreadable };

// The whole regular file at `path`, at most `maxSize` bytes. Opened without following a final
// symbolic link and without blocking (a FIFO would wait for a writer), then checked on the handle.
ReadOutcome readRegularFile(const std::string& path, std::uintmax_t maxSize, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadOutcome::unreadable;
  const auto readSome = [fd](char* into, std::size_t size) {
    ssize_t got;
    do got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
  };
  struct stat info {};
  ReadOutcome outcome = ReadOutcome::ok;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    outcome = ReadOutcome::unreadable;
  } else if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
    outcome = ReadOutcome::tooLarge;
  } else {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    ssize_t got = 1;
    while (filled < bytes.size() && (got = readSome(bytes.data() + filled, bytes.size() - filled)) > 0)
      filled += static_cast<std::size_t>(got);
    bytes.resize(filled);
    // The file may have grown since it was measured.
    char more[16384];
    while (got > 0 && (got = readSome(more, sizeof more)) > 0) {
      if (bytes.size() + static_cast<std::size_t>(got) > maxSize) {
        outcome = ReadOutcome::tooLarge;
        break;
      }
      bytes.append(more, static_cast<std::size_t>(got));
    }
    if (got < 0) outcome = ReadOutcome::unreadable;
  }
  ::close(fd);
  return outcome;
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

// The real path of `path`, when it lies inside `rootReal` and no segment below the root is hidden.
std::optional<std::string> realInside(const std::string& rootReal, const std::string& path) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::nullopt;
  const std::string_view resolved = real;
  if (resolved == rootReal) return std::string(resolved);
  const std::string prefix = rootReal == "/" ? "/" : rootReal + "/";
  if (!resolved.starts_with(prefix) || hasHiddenSegment(resolved.substr(prefix.size()))) return std::nullopt;
  return std::string(resolved);
}

// The folder's visible sub-folders and Markdown files; links that lead outside the root or to a
// hidden name are left out, as a request for them would be refused.
std::vector<IndexEntry> folderEntries(const std::string& rootReal, const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<IndexEntry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isHiddenName(name)) continue;
    std::error_code statusError;
    const fs::file_status status = it->status(statusError);
    if (statusError) continue;
    const bool isFolder = fs::is_directory(status);
    if (!isFolder && !(fs::is_regular_file(status) && isMarkdownName(name))) continue;
    if (it->is_symlink(statusError) && !realInside(rootReal, it->path().string())) continue;
    IndexEntry entry{name, isFolder, 0};
    if (!isFolder) entry.size = it->file_size(statusError);
    entries.push_back(std::move(entry));
  }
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

std::string hostForUrl(const std::string& address) {
  if (address.find(':') != std::string::npos && !address.starts_with('[')) return "[" + address + "]";
  return address;
}

}  // namespace

std::optional<std::string> resolvedInside(const std::string& rootReal, const RequestPath& path) {
  std::string joined = rootReal;
  for (const std::string& segment : path.segments) joined += "/" + segment;
  return realInside(rootReal, joined);
}

struct PreviewServer::State {
  ServeSettings settings;
  std::FILE* log;
  std::string rootReal;
  int port = 0;
  HttpServer http;
  std::atomic<bool> runStarted{false}, stopRequested{false}, finished{false};
  std::once_flag stopOnce;

  void answer(const httplib::Request& request, httplib::Response& response) const;
  void logLine(const httplib::Request& request, const httplib::Response& response) const;
};

void PreviewServer::State::answer(const httplib::Request& request, httplib::Response& response) const {
  // A body is never read here; what follows it on the connection could not be trusted as a request.
  if ((request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0") ||
      request.has_header("Transfer-Encoding")) {
    closeAfterResponse = true;
    response.set_header("Connection", "close");
  }
  const bool hasHost = request.has_header("Host");
  if (hasHost ? !isAllowedHost(request.get_header_value("Host"), settings.bind, request.local_addr, port)
              : request.version != "HTTP/1.0") {
    return plain(response, hasHost ? 421 : 400,
                 hasHost ? "This server answers only to localhost and its own address." : "Host header missing.");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    response.set_header("Allow", "GET, HEAD");
    return plain(response, 405, "Only GET and HEAD are allowed.");
  }
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto path = requestPath(target.substr(0, question));
  if (!path) return plain(response, 404, "Not found.");
  const auto asked = pageQuery(query, settings.style);
  if (const auto* error = std::get_if<std::string>(&asked)) return plain(response, 400, "Bad query: " + *error + ".");
  const PageQuery& page = std::get<PageQuery>(asked);
  const auto resolved = resolvedInside(rootReal, *path);
  if (!resolved) {
    // Browsers ask for an icon by themselves; a folder without one is not the reader's error.
    if (path->segments == std::vector<std::string>{"favicon.ico"}) response.status = 204;
    else plain(response, 404, "Not found.");
    return;
  }

  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return plain(response, 404, "Not found.");
  const std::string carried = isPrintableAscii(query) ? std::string(query) : std::string();
  if (S_ISDIR(info.st_mode)) {
    if (!path->trailingSlash) {
      // Built from the decoded segments, never from the raw target: "//elsewhere" must not leave.
      response.set_redirect(encodedPath(*path) + (carried.empty() ? "" : "?" + carried), 301);
      return;
    }
    const std::string title = decodedPath(*path, true);
    std::string html = pageHead(text::toUtf8(text::escaped(text::decodeUtf8(title))), page.style);
    html += indexBody(title, folderEntries(rootReal, *resolved), carried);
    html += kPageTail;
    response.body = std::move(html);
    response.set_header("Content-Type", "text/html; charset=utf-8");
    return;
  }

  if (path->trailingSlash) return plain(response, 404, "Not found.");  // a file is no folder
  std::string bytes;
  switch (readRegularFile(*resolved, settings.maxSize, bytes)) {
    case ReadOutcome::unreadable: return plain(response, 404, "Not found.");
    case ReadOutcome::tooLarge:
      return plain(response, 413, "File larger than " + std::to_string(settings.maxSize) + " bytes.");
    case ReadOutcome::ok: break;
  }
  const std::string& name = path->segments.back();
  std::string_view type = "text/html; charset=utf-8";
  if (!isMarkdownName(name)) {
    type = mediaType(name);
    response.body = std::move(bytes);
  } else if (page.raw) {
    type = "text/plain; charset=utf-8";
    response.body = std::move(bytes);
  } else {
    const RenderSlot slot;
    response.body = renderPage(std::move(bytes), name, {}, page.style);
  }
  response.set_header("Content-Type", std::string(type));
}

void PreviewServer::State::logLine(const httplib::Request& request, const httplib::Response& response) const {
  const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - requestStart).count();
  char tail[64];
  std::snprintf(tail, sizeof tail, " %d %.1f ms\n", response.status, milliseconds);
  const std::string line = loggable(request.method) + " " + loggable(request.target) + tail;
  std::fwrite(line.data(), 1, line.size(), log);
}

PreviewServer::PreviewServer(ServeSettings settings, std::FILE* log) : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->log = log;
  State& state = *state_;
  HttpServer& http = state.http;
  http.headTimeout = state.settings.headTimeout;
  http.log = log;
  http.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-cache"}});
  http.set_payload_max_length(kHeadBytes);
  http.set_keep_alive_max_count(kRequestsPerConnection);
  http.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAliveIdle).count());
  http.set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(kWriteTimeout).count());
  http.set_pre_routing_handler([&state](const httplib::Request& request, httplib::Response& response) {
    state.answer(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    plain(response, 500, "Internal error.");
  });
  http.set_logger([&state](const httplib::Request& request, const httplib::Response& response) {
    state.logLine(request, response);
  });
}

PreviewServer::~PreviewServer() { stop(); }

std::variant<int, std::string> PreviewServer::bind() {
  State& state = *state_;
  char real[PATH_MAX];
  if (!::realpath(state.settings.folder.c_str(), real))
    return "cannot serve " + state.settings.folder + ": " + std::strerror(errno);
  struct stat info {};
  if (::stat(real, &info) != 0 || !S_ISDIR(info.st_mode))
    return "cannot serve " + state.settings.folder + ": " + std::strerror(ENOTDIR);
  state.rootReal = real;
  errno = 0;
  const int port = state.settings.port == 0
                       ? state.http.bind_to_any_port(state.settings.bind)
                       : (state.http.bind_to_port(state.settings.bind, state.settings.port) ? state.settings.port : -1);
  if (port < 0) {
    const int error = errno;
    return "cannot listen on " + hostForUrl(state.settings.bind) + ":" + std::to_string(state.settings.port) + ": " +
           (error != 0 ? std::strerror(error) : "address unusable");
  }
  state.http.widenBacklog();
  state.port = port;
  return port;
}

void PreviewServer::run() {
  State& state = *state_;
  state.runStarted = true;
  if (!state.stopRequested) state.http.listen_after_bind();
  state.finished = true;
}

void PreviewServer::stop() {
  State& state = *state_;
  state.stopRequested = true;
  if (!state.runStarted) return;
  std::call_once(state.stopOnce, [&state] {
    // The library ignores a stop that comes before it has started listening.
    while (!state.finished && !state.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!state.finished) state.http.stop();
  });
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

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!done) server.stop();
  });
  server.run();
  done = true;
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
  waiter.join();
  return 0;
}
