#pragma once
// `tolvu serve`: a folder of Markdown previewed in the browser, each page rendered on request.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/serve_rules.h"
#include "preview/style.h"

struct ServeSettings {
  std::string folder = ".";
  int port = 8808;  // 0 picks a free port
  std::string bind = "127.0.0.1";
  bool open = false;                   // also open the index in the desktop's browser
  std::uintmax_t maxSize = 64u << 20;  // larger files are refused with 413
  PreviewStyle style;                  // the style of every page that does not ask for another
  // A request's line and headers must arrive whole within this time, or the connection ends.
  std::chrono::milliseconds headTimeout{10000};
};

// The real path of the file or folder `path` names below `rootReal` (itself a real path), or
// nullopt when it does not exist, or resolves (through symbolic links) outside the root or to a
// hidden name.
std::optional<std::string> resolvedInside(const std::string& rootReal, const RequestPath& path);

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
  // Answers requests on all cores until stop(); requests in flight finish first.
  void run();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole command: binds, prints "Serving DIR at http://HOST:PORT/", serves until SIGINT or
// SIGTERM. Exit status 0, or 1 (with a message) when the folder or the address cannot be used.
int serve(const ServeSettings& settings);
