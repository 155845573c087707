#pragma once
// The preview server's HTTP/1.1 connections: request heads read and checked within a size and a
// time, answers written as fast as each client takes them, connections kept alive, and cut off
// when a client stalls, trickles or leaves. Every answer, its own refusals included, is one the
// server writes with the headers it chose.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvu {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- request heads, without a socket ----

struct HttpField {
  std::string name, value;  // the value without the white space around it
};
struct HttpRequest {
  std::string method, target, version;  // version: "HTTP/1.0" or "HTTP/1.1"
  std::vector<HttpField> fields;
  // The value of the first field of that name (in any case), or nothing.
  const std::string* field(std::string_view name) const;
};
// Why a head is refused, before anything in it is looked at: the status and a line of text.
struct HeadRefusal {
  int status;
  std::string_view message;
};
// Where the request head at the start of `bytes` ends: just after the empty line that closes it.
// Lines end with LF (a CR before it belongs to the line end); empty lines before the request line
// are part of the head. Nothing while the head is not whole.
std::optional<std::size_t> headLength(std::string_view bytes);
// The request a whole head makes (as headLength measures it), or why it is refused: a request line
// that is not METHOD SP TARGET SP HTTP/x.y (400; another major version than 1: 505), or a field
// line without a name of token characters before its colon, folded onto the line before, or with
// a NUL or a lone CR in it (400).
std::variant<HttpRequest, HeadRefusal> parsedHead(std::string_view head);
// The reason phrase of a status code ("Not Found"); "Unknown" for codes this server never sends.
std::string_view reasonPhrase(int status);

// ---- answers ----

// A part of an answer's body: a range of a text (which several answers may share), or of the
// answer's file.
struct BodyPiece {
  std::shared_ptr<const std::string> text;  // none: from the file
  std::uint64_t offset = 0, length = 0;
  static BodyPiece of(std::string text);
  static BodyPiece within(std::shared_ptr<const std::string> text, std::uint64_t offset, std::uint64_t length);
  static BodyPiece fromFile(std::uint64_t offset, std::uint64_t length);
};

struct HttpReply {
  int status = 200;
  // Every header but Date, Content-Length and Connection, which the connection writes.
  std::vector<std::pair<std::string, std::string>> headers;
  FileDescriptor file;
  std::vector<BodyPiece> body;
  // A 304 names the length of what is unchanged, or no length at all; never 0 for a file that is not empty.
  std::optional<std::uint64_t> unchangedLength;
  bool close = false;  // the connection ends after this answer
};

// One request, from its head to its answer, shared by the connection and whoever answers it.
class HttpExchange {
 public:
  struct Inbox;
  HttpExchange(HttpRequest request, std::string client, std::string localAddress, int socket,
               std::shared_ptr<Inbox> inbox, std::uint64_t connection);
  const HttpRequest& request() const { return request_; }
  const std::string& client() const { return client_; }              // the client's numeric address
  const std::string& localAddress() const { return localAddress_; }  // the address it reached
  // The connection's socket, open until the answer is given: to wait for the client to hang up.
  int socket() const { return socket_; }
  // True once the client has closed its side or its connection: nobody waits for the answer.
  bool gone() const { return gone_.load(std::memory_order_relaxed); }
  // The answer, given once, from any thread. The connection writes it, or ends without a word
  // when the client has gone.
  void answer(HttpReply reply);

 private:
  friend class HttpServer;
  HttpRequest request_;
  std::string client_, localAddress_;
  int socket_;
  std::shared_ptr<Inbox> inbox_;
  std::uint64_t connection_;
  std::atomic<bool> gone_{false};
};

// The connections of one listening socket.
class HttpServer {
 public:
  struct Limits {
    std::size_t headBytes = 64 * 1024;  // a request head, from its first byte to its empty line
    // The head must be whole within this time of the connection's start, or of the end of the
    // answer before, or the connection ends (with 408 unless it was kept alive and sent nothing).
    std::chrono::milliseconds headTimeout{10000};
    // While an answer goes out: if the client takes none of it for this long, or after `rateGrace`
    // has taken less than `minimumRate` on average, the connection is cut off. What the client
    // has taken is what its side has acknowledged, not what this side's kernel holds for it.
    std::chrono::milliseconds stallTimeout{10000};
    std::uint64_t minimumRate = 64 * 1024;  // bytes per second
    std::chrono::milliseconds rateGrace{10000};
    // Connections of one client address. A new one beyond them closes the client's connection that
    // has waited longest for a request; when all are busy, its request is answered 503, and beyond
    // `spare` more the connection is closed at once.
    unsigned perClient = 256;
    unsigned spare = 16;
    unsigned total = 4096;  // connections of all clients, the spare included
    // Whether a request's line goes to the log, from its target and status ("-": the client left);
    // none logs every request.
    std::function<bool(std::string_view target, std::string_view status)> logs;
  };
  // What the server answers: called on the connections' thread.
  class Handler {
   public:
    virtual ~Handler() = default;
    // A request whose head is whole and sound. The handler answers it now or later, from any thread.
    virtual void handle(std::shared_ptr<HttpExchange> exchange) = 0;
    // The server's own answer with this status and message (a refusal, a timeout).
    virtual HttpReply refusal(int status, std::string_view message) = 0;
    // The server winds down: whatever waits for something to happen should be answered now.
    virtual void stopping() {}
  };

  // Takes `listener` (listening, non-blocking) into `threads` event loops, each moving the
  // connections handed to it in turn. `log` gets one line for each request: method, target,
  // status ("-" when the client left before its answer), milliseconds.
  HttpServer(int listener, Limits limits, std::size_t threads, Handler& handler, std::FILE* log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Moves the connections (on this thread and threads - 1 more) until stop(): then takes no new
  // connection nor request, closes the idle ones, lets the answers in flight finish for up to
  // `grace`, and closes every connection.
  void run(std::chrono::milliseconds grace);
  // Makes run() wind down; from any thread, before run() too.
  void stop();

 private:
  struct Loop;
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tolvu
