#pragma once
// Live reload's waiting room: requests held until what their page shows changes, woken by inotify.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvu {

// Holds waiters, each until the file it names (or the listing of its folder) changes, its time is
// up, its client hangs up or the watch stops. Folders are watched only while someone waits on them,
// one inotify watch per folder shared by every waiter in it; a burst of events (an editor's
// truncate and write, or write to a temporary file and rename) wakes a waiter once, when it falls
// quiet.
class ChangeWatch {
 public:
  enum class Outcome { changed, timedOut, hungUp, stopping };
  // Called exactly once, on the watch's own thread (or on the caller's, from stopAll()).
  using Wake = std::function<void(Outcome)>;
  struct Limits {
    unsigned perClient = 4;  // waiters one client address may have
    unsigned total = 128;    // waiters of all clients together
    std::chrono::milliseconds timeout{25000};
    std::chrono::milliseconds quiet{100};  // how long events must pause before a waiter wakes
  };
  enum class Held { held, tooMany, unwatchable, stopping };

  explicit ChangeWatch(Limits limits);
  ~ChangeWatch();  // stopAll(), then ends the thread
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Keeps `wake` until the entry `name` of the open folder `folder` changes (an empty name: until
  // an entry is added, removed or renamed that `listed` accepts, given its name and whether it is a
  // folder), or until the client behind
  // `socket` hangs up. Anything but `held`: `wake` was not kept and will not be called.
  // `also` names more entries (each in its open folder) whose change wakes it too: the files a page
  // shows.
  Held hold(int folder, std::string name, std::function<bool(const std::string&, bool)> listed, int socket,
            std::string client, Wake wake, const std::vector<std::pair<int, std::string>>& also = {});
  // Wakes every waiter with `stopping`; later holds are refused.
  void stopAll();
  // Waiters, and folders watched, now.
  std::pair<std::size_t, std::size_t> load() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvu
