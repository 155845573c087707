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
#include <thread>

#include "preview/page.h"
#include "preview/pipeline.h"
#include "text/html.h"
#include "text/utf.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Limits on what a client may make the server hold. A request head (request line and headers)
// must arrive whole within kHeadDeadline and kHeadBytes: the library bounds neither the length of
// a line nor the number of header lines, and its read timeout restarts with every byte, so a
// client dribbling bytes could hold a worker, and its memory, for ever.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr int kKeepAliveIdleSeconds = 5;
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr int kRequestsPerConnection = 100;
// Each open connection holds one worker while it lives, so the pool is sized for connections,
// not cores; rendering itself runs on every core at once.
const std::size_t kWorkers = std::max<std::size_t>(64, 8 * std::max(1u, std::thread::hardware_concurrency()));

constexpr const char* kSecurityPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src * data:";

thread_local Clock::time_point requestStart;

// One client connection, read through a buffer that lives as long as the connection, so requests
// that arrive back to back are never lost. Each request gets a fresh budget of bytes and time.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int socket, const std::atomic<int>& listening) : socket_(socket), listening_(listening) {}

  // Waits, without budget, for the next request's first byte: false when the client went away,
  // stayed idle too long, or the server is stopping.
  bool awaitRequest() {
    if (offset_ < filled_) return true;
    const auto until = Clock::now() + std::chrono::seconds(kKeepAliveIdleSeconds);
    while (listening_ >= 0 && Clock::now() < until) {
      pollfd ready{socket_, POLLIN, 0};
      const int got = ::poll(&ready, 1, 100);  // wakes now and then to notice a stop
      if (got > 0) return true;
      if (got < 0 && errno != EINTR) return false;
    }
    return false;
  }
  void startRequest() {
    budget_ = kHeadBytes;
    deadline_ = Clock::now() + kHeadDeadline;
    exceeded_ = false;
  }
  // True once a request overran its budget of bytes or time: the connection must end.
  bool exceeded() const { return exceeded_; }

  bool is_readable() const override { return offset_ < filled_ || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + kWriteTimeout); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ == filled_) {
      if (budget_ == 0 || !wait(POLLIN, deadline_)) {
        exceeded_ = true;
        return -1;
      }
      ssize_t got;
      do got = ::recv(socket_, buffer_, std::min(sizeof buffer_, budget_), 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      budget_ -= static_cast<std::size_t>(got);
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, filled_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, count);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do sent = ::send(socket_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  int socket() const override { return socket_; }

 private:
  bool wait(short events, Clock::time_point until) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{socket_, events, 0};
      const int got = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (got > 0) return (ready.revents & (events | POLLHUP | POLLERR)) != 0;
      if (got == 0 || errno != EINTR) return false;
    }
  }

  void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (query(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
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

  int socket_;
  const std::atomic<int>& listening_;
  char buffer_[4096];
  std::size_t offset_ = 0, filled_ = 0;
  std::size_t budget_ = 0;
  Clock::time_point deadline_;
  bool exceeded_ = false;
};

// The library's server with our own connection loop (the library's extension point for it; its
// TLS server overrides the same function), reading through ConnectionStream.
class HttpServer final : public httplib::Server {
 private:
  bool process_and_close_socket(int socket) override {
    ConnectionStream stream(socket, svr_sock_);
    bool kept = false;
    for (int left = kRequestsPerConnection; left > 0 && stream.awaitRequest(); --left) {
      stream.startRequest();
      requestStart = Clock::now();
      bool closedByClient = false;
      kept = process_request(stream, left == 1, closedByClient, nullptr);
      if (!kept || closedByClient || stream.exceeded()) break;
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return kept;
  }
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
  if (!resolved) return plain(response, 404, "Not found.");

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
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-cache"}});
  http.set_payload_max_length(kHeadBytes);
  http.set_keep_alive_max_count(kRequestsPerConnection);
  http.set_keep_alive_timeout(kKeepAliveIdleSeconds);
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
  if (!::realpath(state.settings.folder.c_str(), real)) return "cannot serve " + state.settings.folder + ": " + std::strerror(errno);
  struct stat info {};
  if (::stat(real, &info) != 0 || !S_ISDIR(info.st_mode))
    return "cannot serve " + state.settings.folder + ": " + std::strerror(ENOTDIR);
  state.rootReal = real;
  errno = 0;
  const int port = state.settings.port == 0 ? state.http.bind_to_any_port(state.settings.bind)
                                            : (state.http.bind_to_port(state.settings.bind, state.settings.port)
                                                   ? state.settings.port
                                                   : -1);
  if (port < 0) {
    const int error = errno;
    return "cannot listen on " + hostForUrl(state.settings.bind) + ":" + std::to_string(state.settings.port) + ": " +
           (error != 0 ? std::strerror(error) : "address unusable");
  }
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
