#pragma once
// `tolvu serve`: a folder of Markdown previewed in the browser, each page rendered on request.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "tree/rules.h"
#include "preview/style.h"

namespace tolvu {

struct ServeSettings {
  std::string folder = ".";
  std::string shown;  // how the start line names what is served (the folder when empty)
  // One document of `folder` served alone (`tolvu serve FILE`): its page, and of the folder only
  // the files it refers to; "/" leads to the page. Empty: the whole folder.
  std::string onlyFile;
  int port = 8808;  // 0 picks a free port
  std::string bind = "127.0.0.1";
  bool open = false;                                // also open the index in the desktop's browser
  std::uintmax_t maxSize = 64u << 20;               // larger files are refused with 413
  PreviewStyle style;                               // the style of every page that does not ask for another
  Dialect dialect = Dialect::tolvu;                 // the dialect of every page that does not ask for another
  bool highlight = false;                           // whether code is coloured unless a page asks otherwise
  std::optional<MathsOutput> maths = std::nullopt;  // how maths is written unless a page asks otherwise
  std::optional<DiagramOutput> diagrams;            // how diagrams are shown unless a page asks otherwise
  // Pages and indexes carry the navigation (breadcrumbs, the folder's pages, previous and next, the
  // dialect switch); off, a page is the program's page (with live reload's script unless that is off).
  bool nav = true;
  // A request's line and headers must arrive whole within this time of the connection's start, or
  // of the end of the answer before, or the connection ends.
  std::chrono::milliseconds headTimeout{10000};
  // An answer of which the client takes nothing for this long ends.
  std::chrono::seconds stallTimeout{10};
  // Once `rateGrace` has passed, an answer the client has taken more slowly on average than this
  // ends. What the client has taken is what it has acknowledged, not what the kernel here holds.
  std::uint64_t minimumRate = 64 * 1024;  // bytes per second
  std::chrono::milliseconds rateGrace{10000};
  // Connections one client address may hold: a new one beyond them closes the client's connection
  // that has waited longest for a request; when every one is busy, its request is answered 503 and
  // closed, and a few more connections are refused at once.
  unsigned connectionsPerClient = 256;
  // Live reload: pages and indexes carry a script that waits, in a request the server holds, for
  // what they show to change, then reloads them. Off, pages are exactly the program's.
  bool reload = true;
  // What the log shows: every request (--verbose), every request but live reload's (the default),
  // or only the requests that failed, 400 and above (--quiet).
  enum class RequestLog { failures, requests, every };
  RequestLog requestLog = RequestLog::requests;
  std::chrono::milliseconds reloadTimeout{25000};  // a held request then answers 204: ask again
  // Held requests of one client address, and of all: beyond them a request is answered 429 at
  // once (its page asks again half a second later). Browsers open 6 connections to one server: holding
  // 4 leaves the pages and their images room.
  unsigned reloadsPerClient = 4;
  unsigned reloadsTotal = 128;
  std::chrono::milliseconds reloadQuiet{100};  // a save's events must pause this long
};

// The server over one folder. Bind, then run until stop(); stop() may come from any thread.
class PreviewServer {
 public:
  // `log` receives one line per request: method, target, status, milliseconds.
  explicit PreviewServer(ServeSettings settings, std::FILE* log = stderr);
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // The port listened on, or why the folder cannot be served or the address not bound.
  std::variant<int, std::string> bind();
  // Answers requests until stop(): then takes no new connection, lets the answers in flight finish
  // for up to 1.5 seconds and closes every connection.
  void run();
  // Makes run() return; may come from any thread, and before run().
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole command: binds, prints "Serving DIR at http://HOST:PORT/", serves until SIGINT or
// SIGTERM. Exit status 0, or 1 (with a message) when the folder or the address cannot be used.
int serve(const ServeSettings& settings);

}  // namespace tolvu
