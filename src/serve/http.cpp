#include "serve/http.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "tree/rules.h"

namespace tolvu {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

using Clock = std::chrono::steady_clock;

bool isTokenCharacter(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isTokenCharacter(c); });
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// True when a comma-separated header value (Connection) holds `token`, in any case.
bool listHolds(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equalsIgnoringCase(item, token)) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

// Finds the end of a request head as its bytes arrive, looking at each byte once however the
// head is cut into reads.
struct HeadScan {
  std::size_t lineStart = 0;  // where the line not yet ended begins
  bool begun = false;         // a line that is not empty has ended: the request line
  // The head's length once `bytes` (the bytes so far, from the head's start) hold it whole.
  std::optional<std::size_t> feed(std::string_view bytes) {
    while (lineStart < bytes.size()) {
      const auto end = bytes.find('\n', lineStart);
      if (end == std::string_view::npos) return std::nullopt;
      const bool empty = end == lineStart || (end == lineStart + 1 && bytes[lineStart] == '\r');
      lineStart = end + 1;
      if (!empty) begun = true;
      else if (begun) return lineStart;
    }
    return std::nullopt;
  }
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

std::string numericAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  return text;
}

// True for answers that carry no body and no length: 1xx and 204. A 304 names the length of what
// is unchanged, when it is known.
bool bodiless(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

const std::string* HttpRequest::field(std::string_view name) const {
  for (const HttpField& field : fields)
    if (equalsIgnoringCase(field.name, name)) return &field.value;
  return nullptr;
}

std::optional<std::size_t> headLength(std::string_view bytes) { return HeadScan{}.feed(bytes); }

std::variant<HttpRequest, HeadRefusal> parsedHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (lines.empty()) continue;  // before the request line
      break;
    }
    lines.push_back(line);
  }
  if (lines.empty()) return HeadRefusal{400, "Malformed request line."};

  HttpRequest request;
  const std::string_view line = lines.front();
  const auto first = line.find(' '), last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return HeadRefusal{400, "Malformed request line."};
  const std::string_view method = line.substr(0, first), target = line.substr(first + 1, last - first - 1),
                         version = line.substr(last + 1);
  if (!isToken(method) || target.empty() || target.find_first_of(" \t") != std::string_view::npos)
    return HeadRefusal{400, "Malformed request line."};
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7]))
    return HeadRefusal{400, "Malformed request line."};
  if (version[5] != '1') return HeadRefusal{505, "This server speaks HTTP/1.0 and 1.1 only."};
  request.method = method;
  request.target = target;
  request.version = version[7] == '0' ? "HTTP/1.0" : "HTTP/1.1";

  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view field = lines[i];
    // A line folded onto the one before could be read as a field of its own by another party.
    if (field.front() == ' ' || field.front() == '\t') return HeadRefusal{400, "Malformed header line."};
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || !isToken(field.substr(0, colon)))
      return HeadRefusal{400, "Malformed header line."};
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
      return HeadRefusal{400, "Malformed header line."};
    request.fields.push_back({std::string(field.substr(0, colon)), std::string(value)});
  }
  return request;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

BodyPiece BodyPiece::of(std::string text) {
  const auto size = text.size();
  return {std::make_shared<const std::string>(std::move(text)), 0, size};
}

BodyPiece BodyPiece::within(std::shared_ptr<const std::string> text, std::uint64_t offset, std::uint64_t length) {
  return {std::move(text), offset, length};
}

BodyPiece BodyPiece::fromFile(std::uint64_t offset, std::uint64_t length) { return {nullptr, offset, length}; }

namespace {

enum class Phase {
  head,       // reading a request head
  answering,  // the head is whole: waiting for its answer
  sending,    // writing the answer
  closing,    // the last answer is out and this side shut: reading what the client still sends
  closed,     // the socket is closed; the connection goes at the end of the loop's turn
};

// A connection as the connections of its client address see it, from every loop.
struct Entry {
  static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();
  std::uint64_t id = 0;
  std::size_t loop = 0;
  std::atomic<Clock::rep> waiting{kBusy};  // since when it has waited for a request; kBusy: it has one
  bool evicted = false;                    // closed to make room (the count already knows)
};
struct ClientSlot {
  std::atomic<unsigned> held{0};
  std::vector<std::shared_ptr<Entry>> entries;
};

struct Connection {
  std::uint64_t id = 0;
  FileDescriptor socket;
  std::string client, local;
  std::shared_ptr<ClientSlot> slot;
  std::shared_ptr<Entry> entry;
  Phase phase = Phase::head;
  std::uint32_t events = 0;  // what epoll reports to the loop; 0: not registered
  std::string in;            // the head being read, and what the client sent after it
  HeadScan scan;
  Clock::time_point waiting;  // since the connection opened, or its last answer ended
  bool answeredBefore = false;
  // The request being answered.
  std::shared_ptr<HttpExchange> exchange;
  std::string method = "-", target = "-";
  Clock::time_point requestStart;
  bool keepAlive = false;
  // The answer going out.
  int status = 0;
  std::string head;
  std::size_t headSent = 0;
  HttpReply reply;
  bool sendBody = false, closeAfter = false;
  std::size_t piece = 0;
  std::uint64_t pieceSent = 0;
  std::uint64_t written = 0;  // bytes written to the socket, all answers together
  std::uint64_t takenAtStart = 0, taken = 0;
  Clock::time_point answerStart, moved;
  Clock::time_point closeBy;
  std::size_t discarded = 0;
};

}  // namespace

// What other threads hand a loop: answers, connections to take over, connections to close.
struct HttpExchange::Inbox {
  struct Message {
    std::uint64_t connection = 0;
    std::optional<HttpReply> reply;
    std::unique_ptr<Connection> adopt;
    bool evict = false;
  };
  std::mutex mutex;
  std::vector<Message> messages;
  bool closed = false;
  FileDescriptor wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wake.get(), &one, sizeof one);
  }
  void post(Message message) {
    std::lock_guard lock(mutex);
    if (closed) return;
    messages.push_back(std::move(message));
    poke();
  }
  void post(std::uint64_t connection, HttpReply reply) {
    Message message;
    message.connection = connection;
    message.reply = std::move(reply);
    post(std::move(message));
  }
};

HttpExchange::HttpExchange(HttpRequest request, std::string client, std::string localAddress, int socket,
                           std::shared_ptr<Inbox> inbox, std::uint64_t connection)
    : request_(std::move(request)),
      client_(std::move(client)),
      localAddress_(std::move(localAddress)),
      socket_(socket),
      inbox_(std::move(inbox)),
      connection_(connection) {}

void HttpExchange::answer(HttpReply reply) { inbox_->post(connection_, std::move(reply)); }

// What the loops share: the listening socket (the first loop accepts, and hands each connection
// to the loops in turn), and the count of every client address's connections.
struct HttpServer::Shared {
  Shared(int listenerFd, Limits limitsGiven, Handler& handlerGiven, std::FILE* logGiven)
      : listener(listenerFd), limits(limitsGiven), handler(handlerGiven), log(logGiven) {}
  int listener;
  Limits limits;
  Handler& handler;
  std::FILE* log;
  std::vector<std::unique_ptr<Loop>> loops;
  std::chrono::milliseconds grace{0};
  std::atomic<bool> stopRequested{false}, stoppingTold{false};
  std::mutex mutex;  // the table of clients
  std::unordered_map<std::string, std::shared_ptr<ClientSlot>> clients;
  std::atomic<unsigned> open{0};  // connections of all clients
};

struct HttpServer::Loop {
  static constexpr std::uint64_t kListenerId = 0, kWakeId = 1;
  static constexpr auto kProgressCheck = std::chrono::milliseconds(250);
  static constexpr auto kLinger = std::chrono::milliseconds(2000);
  static constexpr std::size_t kLingerBytes = 1 << 20;
  static constexpr std::size_t kReadBytes = 16 * 1024;
  // One connection writes at most this much in a turn of the loop, then lets the others go first.
  static constexpr std::size_t kWriteBytes = 256 * 1024;
  // Unsent bytes the kernel may hold for one connection: the socket is writable again once fewer
  // wait, so answers move on as the client takes them, and a slow reader holds little memory.
  static constexpr int kUnsentBytes = 128 * 1024;

  Loop(Shared& sharedGiven, std::size_t indexGiven) : shared(sharedGiven), index(indexGiven) {}

  Shared& shared;
  const std::size_t index;
  FileDescriptor epoll{::epoll_create1(EPOLL_CLOEXEC)};
  std::shared_ptr<HttpExchange::Inbox> inbox = std::make_shared<HttpExchange::Inbox>();
  bool stopping = false;
  Clock::time_point stopBy;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::vector<std::uint64_t> closed;  // connections to forget once the loop's turn is over
  std::uint64_t nextId = 2;           // the first loop's: connections are numbered there
  std::size_t nextLoop = 0;           // the first loop's: the loop the next connection goes to
  Clock::time_point nextCheck = Clock::time_point::max();
  std::optional<Clock::time_point> acceptAgain;  // accepting paused: out of descriptors

  void plan(Clock::time_point when) { nextCheck = std::min(nextCheck, when); }

  void watch(Connection& c, std::uint32_t events) {
    if (events == c.events || !c.socket) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    if (events == 0) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.socket.get(), nullptr);
    else ::epoll_ctl(epoll.get(), c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.socket.get(), &event);
    c.events = events;
  }

  void logLine(const Connection& c, std::string_view status) {
    if (shared.limits.logs && !shared.limits.logs(c.target, status)) return;
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - c.requestStart).count();
    char tail[64];
    std::snprintf(tail, sizeof tail, " %.1f ms\n", milliseconds);
    const std::string line = loggable(c.method) + " " + loggable(c.target) + " " + std::string(status) + tail;
    std::fwrite(line.data(), 1, line.size(), shared.log);
  }

  // Ends a connection at once: its socket closes (and leaves the epoll set) now, the rest of it at
  // the end of the loop's turn, so that whatever still holds it sees it closed. A connection whose
  // answer is awaited is kept until it comes, as its socket may be watched elsewhere meanwhile;
  // only the loop's end closes it before.
  void drop(Connection& c, bool reset = false) {
    if (c.phase == Phase::closed) return;
    if (reset) {
      const linger now{1, 0};
      ::setsockopt(c.socket.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    if (c.exchange) c.exchange->gone_ = true;
    forget(c);
    c.socket = FileDescriptor();
    c.events = 0;
    c.phase = Phase::closed;
    closed.push_back(c.id);
  }

  // Takes the connection out of its client's count, unless it was closed to make room.
  void forget(Connection& c) {
    std::lock_guard lock(shared.mutex);
    if (c.entry->evicted) return;
    auto& entries = c.slot->entries;
    entries.erase(std::remove(entries.begin(), entries.end(), c.entry), entries.end());
    --c.slot->held;
    --shared.open;
    if (entries.empty()) shared.clients.erase(c.client);
  }

  void forgetClosed() {
    for (const std::uint64_t id : closed) connections.erase(id);
    closed.clear();
  }

  // The connection waits for a request from now on, or has one.
  static void waitsFromNow(Connection& c, Clock::time_point now) {
    c.waiting = now;
    c.entry->waiting = now.time_since_epoch().count();
  }
  static void busy(Connection& c) { c.entry->waiting = Entry::kBusy; }

  // Under the clients' lock: marks the connection of `slot` that has waited longest for a request
  // as closed to make room, and takes it out of the count. Nothing when none waits.
  std::shared_ptr<Entry> evictFrom(ClientSlot& slot) {
    std::shared_ptr<Entry> oldest;
    for (const auto& entry : slot.entries)
      if (entry->waiting != Entry::kBusy && (!oldest || entry->waiting < oldest->waiting)) oldest = entry;
    if (!oldest) return nullptr;
    oldest->evicted = true;
    slot.entries.erase(std::remove(slot.entries.begin(), slot.entries.end(), oldest), slot.entries.end());
    --slot.held;
    --shared.open;
    return oldest;
  }

  void evict(const std::shared_ptr<Entry>& entry) {
    if (entry->loop == index) return evicted(entry->id);
    HttpExchange::Inbox::Message message;
    message.connection = entry->id;
    message.evict = true;
    shared.loops[entry->loop]->inbox->post(std::move(message));
  }

  // A connection closed to make room: unless it has begun a request meanwhile (then it stays,
  // out of the count).
  void evicted(std::uint64_t id) {
    const auto found = connections.find(id);
    if (found != connections.end() && found->second->phase == Phase::head) drop(*found->second);
  }

  void accept() {
    for (;;) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd =
          ::accept4(shared.listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The pending connection stays queued: try again a little later rather than spin.
          ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, shared.listener, nullptr);
          acceptAgain = Clock::now() + std::chrono::milliseconds(100);
          plan(*acceptAgain);
        }
        return;
      }
      FileDescriptor socket(fd);
      auto c = std::make_unique<Connection>();
      c->client = numericAddress(address);
      c->id = nextId++;
      c->entry = std::make_shared<Entry>();
      c->entry->id = c->id;
      c->entry->loop = nextLoop;
      std::vector<std::shared_ptr<Entry>> room;
      {
        std::lock_guard lock(shared.mutex);
        auto& slot = shared.clients[c->client];
        if (!slot) slot = std::make_shared<ClientSlot>();
        if (slot->held >= shared.limits.perClient)
          if (auto entry = evictFrom(*slot)) room.push_back(std::move(entry));
        if (shared.open >= shared.limits.total) {
          ClientSlot* most = nullptr;
          for (const auto& [client, held] : shared.clients)
            if (!most || held->held > most->held) most = held.get();
          if (auto entry = most ? evictFrom(*most) : nullptr) room.push_back(std::move(entry));
        }
        const bool refused =
            slot->held >= shared.limits.perClient + shared.limits.spare || shared.open >= shared.limits.total;
        if (!refused) {
          ++slot->held;
          ++shared.open;
          slot->entries.push_back(c->entry);
          c->slot = slot;
        } else if (slot->entries.empty()) {
          shared.clients.erase(c->client);
        }
      }
      for (const auto& entry : room) evict(entry);
      if (!c->slot) continue;  // refused: the socket closes

      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBytes, sizeof kUnsentBytes);
      sockaddr_storage local{};
      socklen_t localLength = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) c->local = numericAddress(local);
      c->socket = std::move(socket);
      waitsFromNow(*c, Clock::now());
      c->requestStart = c->waiting;
      Loop& to = *shared.loops[nextLoop];
      nextLoop = (nextLoop + 1) % shared.loops.size();
      if (&to == this) {
        adopt(std::move(c));
      } else {
        HttpExchange::Inbox::Message message;
        message.adopt = std::move(c);
        to.inbox->post(std::move(message));
      }
    }
  }

  void adopt(std::unique_ptr<Connection> c) {
    Connection& added = *c;
    if (stopping) {  // too late: it closes, as the idle ones did
      connections.emplace(c->id, std::move(c));
      return drop(added);
    }
    plan(added.waiting + shared.limits.headTimeout);
    connections.emplace(c->id, std::move(c));
    watch(added, EPOLLIN | EPOLLRDHUP);
    readHead(added);  // its head may be here already
  }

  // Looks at the bytes read for a head: dispatches a whole one, refuses one too long.
  void examineHead(Connection& c) {
    if (c.phase != Phase::head) return;
    const auto length = c.scan.feed(c.in);
    if (!length) {
      if (c.in.size() > shared.limits.headBytes) {
        c.requestStart = Clock::now();
        refuse(c, c.scan.begun ? 431 : 414,
               c.scan.begun ? "Request header fields too large." : "Request line too long.");
      }
      return;
    }
    c.requestStart = Clock::now();
    if (*length > shared.limits.headBytes) return refuse(c, 431, "Request header fields too large.");
    const std::string head = c.in.substr(0, *length);
    c.in.erase(0, *length);
    c.scan = {};
    dispatch(c, head);
  }

  void readHead(Connection& c) {
    char buffer[kReadBytes];
    while (c.phase == Phase::head) {
      examineHead(c);
      if (c.phase != Phase::head) return;
      const std::size_t room =
          std::min(sizeof buffer, shared.limits.headBytes + 1 - std::min(c.in.size(), shared.limits.headBytes));
      const ssize_t got = ::recv(c.socket.get(), buffer, room, 0);
      if (got > 0) {
        c.in.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got < 0 && errno == EINTR) continue;
      return drop(c);  // the client closed, or the connection failed, before a whole request
    }
  }

  void refuse(Connection& c, int status, std::string_view message) {
    busy(c);
    c.method = c.target = "-";
    HttpReply reply = shared.handler.refusal(status, message);
    reply.close = true;
    send(c, std::move(reply));
  }

  void dispatch(Connection& c, const std::string& head) {
    busy(c);
    auto parsed = parsedHead(head);
    if (const auto* refusal = std::get_if<HeadRefusal>(&parsed)) return refuse(c, refusal->status, refusal->message);
    HttpRequest& request = std::get<HttpRequest>(parsed);
    c.method = request.method;
    c.target = request.target;
    // A body is never read: what follows the head cannot be trusted as the next request.
    bool body = false;
    for (const HttpField& field : request.fields) {
      if (equalsIgnoringCase(field.name, "Transfer-Encoding")) body = true;
      if (equalsIgnoringCase(field.name, "Content-Length") && field.value.find_first_not_of('0') != std::string::npos)
        body = true;
    }
    const std::string* connection = request.field("Connection");
    c.keepAlive = !body && request.version == "HTTP/1.1" && !(connection && listHolds(*connection, "close"));
    if (stopping || c.slot->held > shared.limits.perClient || shared.open + shared.limits.spare > shared.limits.total) {
      HttpReply full =
          shared.handler.refusal(503, stopping ? "The server is stopping." : "Too many connections; try again.");
      full.headers.emplace_back("Retry-After", "1");
      full.close = true;
      return send(c, std::move(full));
    }
    c.phase = Phase::answering;
    c.exchange = std::make_shared<HttpExchange>(std::move(request), c.client, c.local, c.socket.get(), inbox, c.id);
    // Only a hang-up is of interest now: the client may have gone before its answer is made.
    watch(c, EPOLLRDHUP);
    try {
      shared.handler.handle(c.exchange);
    } catch (const std::exception&) {  // out of memory: this request fails, not the server
      c.exchange->answer(shared.handler.refusal(500, "Internal error."));
    }
  }

  // What the client has taken of everything written to the socket: what its side acknowledged.
  std::uint64_t takenBy(const Connection& c) const {
    int unacknowledged = 0;
    if (::ioctl(c.socket.get(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return c.taken;
    return c.written - std::min<std::uint64_t>(c.written, static_cast<std::uint64_t>(unacknowledged));
  }

  void send(Connection& c, HttpReply reply) {
    const bool head = c.method == "HEAD";
    std::uint64_t length = 0;
    for (const BodyPiece& piece : reply.body) length += piece.length;
    c.status = reply.status;
    c.closeAfter = reply.close || !c.keepAlive || stopping;
    c.sendBody = !head && !bodiless(reply.status) && length > 0;
    char code[8];
    std::snprintf(code, sizeof code, "%03d ", reply.status);
    std::string text = "HTTP/1.1 " + std::string(code) + std::string(reasonPhrase(reply.status)) +
                       "\r\nDate: " + httpDate(static_cast<std::int64_t>(std::time(nullptr))) + "\r\n";
    for (const auto& [name, value] : reply.headers) text.append(name).append(": ").append(value).append("\r\n");
    if (reply.status == 304 && reply.unchangedLength)
      text += "Content-Length: " + std::to_string(*reply.unchangedLength) + "\r\n";
    else if (!bodiless(reply.status)) text += "Content-Length: " + std::to_string(length) + "\r\n";
    if (c.closeAfter) text += "Connection: close\r\n";
    text += "\r\n";
    c.head = std::move(text);
    c.headSent = 0;
    c.reply = std::move(reply);
    c.piece = 0;
    c.pieceSent = 0;
    c.phase = Phase::sending;
    c.answerStart = c.moved = Clock::now();
    c.takenAtStart = c.taken = takenBy(c);
    plan(c.answerStart + kProgressCheck);
    watch(c, EPOLLOUT);
    write(c);
  }

  // Writes what the socket takes now, up to a turn's share; the rest when it is writable again
  // (or at once, after the others' turns, if it still is).
  void write(Connection& c) {
    const std::uint64_t turnStart = c.written;
    while (c.phase == Phase::sending) {
      if (c.written - turnStart >= kWriteBytes) return;
      ssize_t sent = 0;
      const BodyPiece* piece = c.sendBody && c.piece < c.reply.body.size() ? &c.reply.body[c.piece] : nullptr;
      if (piece && c.pieceSent == piece->length) {  // an empty piece
        ++c.piece;
        continue;
      }
      if (c.headSent < c.head.size()) {
        // The head and the start of a text body go out in one write.
        iovec parts[2] = {{c.head.data() + c.headSent, c.head.size() - c.headSent}, {nullptr, 0}};
        if (piece && piece->text)
          parts[1] = {const_cast<char*>(piece->text->data()) + piece->offset + c.pieceSent,
                      static_cast<std::size_t>(std::min<std::uint64_t>(piece->length - c.pieceSent, kWriteBytes))};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = parts[1].iov_len > 0 ? 2 : 1;
        sent = ::sendmsg(c.socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          const std::size_t ofHead = std::min(static_cast<std::size_t>(sent), c.head.size() - c.headSent);
          c.headSent += ofHead;
          c.written += static_cast<std::uint64_t>(sent);
          if (static_cast<std::size_t>(sent) > ofHead) advance(c, static_cast<std::uint64_t>(sent) - ofHead);
          continue;
        }
      } else if (!piece) {
        return finished(c);
      } else if (piece->text) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece->length - c.pieceSent, kWriteBytes));
        sent = ::send(c.socket.get(), piece->text->data() + piece->offset + c.pieceSent, count,
                      MSG_NOSIGNAL | MSG_DONTWAIT);
      } else {
        off_t offset = static_cast<off_t>(piece->offset + c.pieceSent);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece->length - c.pieceSent, kWriteBytes));
        sent = ::sendfile(c.socket.get(), c.reply.file.get(), &offset, count);
        // A file that shrank cannot give the length promised: the connection ends.
        if (sent == 0) return cut(c);
      }
      if (sent > 0) {
        c.written += static_cast<std::uint64_t>(sent);
        advance(c, static_cast<std::uint64_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return cut(c);
    }
  }

  void advance(Connection& c, std::uint64_t bytes) {
    c.pieceSent += bytes;
    if (c.pieceSent == c.reply.body[c.piece].length) ++c.piece, c.pieceSent = 0;
  }

  // The answer is wholly written: the connection waits for the next request, or ends.
  void finished(Connection& c) {
    logLine(c, std::to_string(c.status));
    c.exchange.reset();
    c.reply = {};
    c.head.clear();
    c.head.shrink_to_fit();
    if (c.closeAfter || stopping) {
      // The client reads the answer to its end before this side closes: closing with its unread
      // bytes here would reset the connection and could destroy the answer in its buffers.
      ::shutdown(c.socket.get(), SHUT_WR);
      c.phase = Phase::closing;
      c.closeBy = Clock::now() + kLinger;
      plan(c.closeBy);
      watch(c, EPOLLIN | EPOLLRDHUP);
      return discard(c);
    }
    c.phase = Phase::head;
    c.method = c.target = "-";
    c.answeredBefore = true;
    waitsFromNow(c, Clock::now());
    c.requestStart = c.waiting;
    plan(c.waiting + shared.limits.headTimeout);
    watch(c, EPOLLIN | EPOLLRDHUP);
    readHead(c);  // a request may be waiting already
  }

  void discard(Connection& c) {
    char buffer[kReadBytes];
    for (;;) {
      const ssize_t got = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
      if (got > 0 && (c.discarded += static_cast<std::size_t>(got)) < kLingerBytes) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return drop(c);
    }
  }

  // Ends an answer before its end: the bytes still queued for the client are dropped.
  void cut(Connection& c) {
    logLine(c, std::to_string(c.status));
    drop(c, true);
  }

  void answered(std::uint64_t id, HttpReply reply) {
    const auto found = connections.find(id);
    if (found == connections.end() || found->second->phase != Phase::answering) return;
    Connection& c = *found->second;
    if (c.exchange->gone()) {
      logLine(c, "-");
      return drop(c, true);
    }
    send(c, std::move(reply));
  }

  void deliver() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto ignored = ::read(inbox->wake.get(), &count, sizeof count);
    std::vector<HttpExchange::Inbox::Message> messages;
    {
      std::lock_guard lock(inbox->mutex);
      messages.swap(inbox->messages);
    }
    for (auto& message : messages) {
      if (message.reply) answered(message.connection, std::move(*message.reply));
      else if (message.adopt) adopt(std::move(message.adopt));
      else if (message.evict) evicted(message.connection);
    }
  }

  void event(std::uint64_t id, std::uint32_t events) {
    if (id == kListenerId) return accept();
    if (id == kWakeId) return deliver();
    const auto found = connections.find(id);
    if (found == connections.end()) return;
    Connection& c = *found->second;
    switch (c.phase) {
      case Phase::head: return readHead(c);
      case Phase::answering:
        // The client has closed its side: nobody reads the answer. The socket stays open (it may be
        // watched for the same reason elsewhere) until the answer is given up.
        c.exchange->gone_ = true;
        return watch(c, 0);
      case Phase::sending:
        if (events & (EPOLLERR | EPOLLHUP)) return cut(c);
        return write(c);
      case Phase::closing: return discard(c);
      case Phase::closed: return;
    }
  }

  void listen() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, shared.listener, &event);
  }

  // The timers of every connection: heads late, answers stalled or too slow, closings done.
  void check(Clock::time_point now) {
    nextCheck = Clock::time_point::max();
    if (acceptAgain) {
      if (now >= *acceptAgain && !stopping) {
        acceptAgain.reset();
        listen();
      } else if (!stopping) {
        plan(*acceptAgain);
      }
    }
    std::vector<Connection*> late, slow, done;
    for (auto& [id, held] : connections) {
      Connection& c = *held;
      switch (c.phase) {
        case Phase::head:
          if (now >= c.waiting + shared.limits.headTimeout) late.push_back(&c);
          else plan(c.waiting + shared.limits.headTimeout);
          break;
        case Phase::sending: {
          const std::uint64_t taken = takenBy(c);
          if (taken > c.taken) c.taken = taken, c.moved = now;
          const auto elapsed = now - c.answerStart;
          const double rate =
              static_cast<double>(shared.limits.minimumRate) * std::chrono::duration<double>(elapsed).count();
          if (now - c.moved >= shared.limits.stallTimeout ||
              (elapsed >= shared.limits.rateGrace && static_cast<double>(c.taken - c.takenAtStart) < rate))
            slow.push_back(&c);
          else plan(now + kProgressCheck);
          break;
        }
        case Phase::closing:
          if (now >= c.closeBy) done.push_back(&c);
          else plan(c.closeBy);
          break;
        case Phase::answering:
        case Phase::closed: break;
      }
    }
    for (Connection* c : late) {
      // A last word to a client that began a request, or never sent one; a kept-alive connection
      // that stays silent just closes.
      if (c->in.empty() && c->answeredBefore) drop(*c);
      else refuse(*c, 408, "The request took too long.");
    }
    for (Connection* c : slow) cut(*c);
    for (Connection* c : done) drop(*c);
  }

  void beginStop() {
    stopping = true;
    stopBy = Clock::now() + shared.grace;
    if (index == 0) {
      // No new connection: the listening socket stops listening, and waiting ones are refused.
      ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, shared.listener, nullptr);
      ::shutdown(shared.listener, SHUT_RD);
      acceptAgain.reset();
    }
    std::vector<Connection*> idle;
    for (auto& [id, c] : connections)
      if (c->phase == Phase::head) idle.push_back(c.get());
    for (Connection* c : idle) drop(*c);
    forgetClosed();
    if (!shared.stoppingTold.exchange(true)) shared.handler.stopping();
  }

  void run() {
    if (index == 0) listen();
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeId;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, inbox->wake.get(), &wake);
    epoll_event events[256];
    for (;;) {
      auto now = Clock::now();
      if (shared.stopRequested && !stopping) beginStop();
      // Answers that are wholly written need nothing more: their sockets close with the loop,
      // and the kernel still delivers what they hold.
      if (stopping && (now >= stopBy || std::all_of(connections.begin(), connections.end(), [](const auto& held) {
                         return held.second->phase == Phase::closing || held.second->phase == Phase::closed;
                       })))
        break;
      if (now >= nextCheck) check(now);
      auto until = nextCheck;
      if (stopping) until = std::min(until, stopBy);
      const auto wait = until == Clock::time_point::max()
                            ? -1
                            : static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                  std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0, 60000));
      const int ready = ::epoll_wait(epoll.get(), events, 256, wait);
      for (int i = 0; i < ready; ++i) event(events[i].data.u64, events[i].events);
      deliver();
      forgetClosed();
    }
    {
      std::lock_guard lock(inbox->mutex);
      inbox->closed = true;
      inbox->messages.clear();  // connections handed over too late close with it
    }
    for (auto& [id, c] : connections) {
      if (c->exchange) c->exchange->gone_ = true;
      if (c->phase != Phase::closed) forget(*c);
    }
    connections.clear();
  }
};

HttpServer::HttpServer(int listener, Limits limits, std::size_t threads, Handler& handler, std::FILE* log)
    : shared_(std::make_unique<Shared>(listener, limits, handler, log)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
    shared_->loops.push_back(std::make_unique<Loop>(*shared_, i));
}

HttpServer::~HttpServer() = default;

void HttpServer::run(std::chrono::milliseconds grace) {
  shared_->grace = grace;
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < shared_->loops.size(); ++i) others.emplace_back([this, i] { shared_->loops[i]->run(); });
  shared_->loops[0]->run();
  for (std::thread& thread : others) thread.join();
}

void HttpServer::stop() {
  shared_->stopRequested = true;
  for (const auto& loop : shared_->loops) loop->inbox->poke();
}

}  // namespace tolvu
