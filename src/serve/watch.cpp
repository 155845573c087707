/*
 * One background thread sleeps in epoll on three kinds of descriptor: inotify's, an eventfd that
 * pokes it, and the socket of each waiter. hold() registers a waiter and pokes the thread, which
 * then works out afresh how long it may sleep. An inotify event does not wake a waiter directly:
 * it sets a wake time that later events push back, and the loop takes the waiter out once that
 * time or its deadline has come. One mutex guards the maps and flags, and wakes are called only
 * after it is released.
 */
#include "serve/watch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tolvu {

namespace {

using Clock = std::chrono::steady_clock;

// What a folder's watch reports: its entries written, replaced, added, removed or renamed, and the
// folder itself going away.
constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t kListingEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, which is why kFolderEvents does not request
// them.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// A save that goes on writing wakes its waiters after this many quiet times at the latest.
constexpr int kLongestWait = 5;
// epoll's data for the two descriptors of the watch's own; a waiter's socket carries its number.
constexpr std::uint64_t kInotifyKey = 0, kPokeKey = 1;

}  // namespace

struct ChangeWatch::State {
  struct Waiter {
    int watch;
    std::string name;
    std::vector<std::pair<int, std::string>> also;  // more watches and the entry of each that counts
    // Consulted only when `name` is empty, and with the mutex held: it must not call back into the
    // watch, or it would deadlock.
    std::function<bool(const std::string&, bool)> listed;
    int socket;
    std::string client;
    Clock::time_point deadline;
    std::optional<Clock::time_point> firstEvent, wakeAt;
    Wake wake;
  };

  Limits limits;
  int inotify = -1, epoll = -1, poke = -1;
  mutable std::mutex mutex;
  std::map<std::uint64_t, Waiter> waiters;
  // inotify gives the same number for the same folder however often it is added, so uses are
  // counted here. A waiter counts once for its own folder and once more for each entry of `also`.
  std::map<int, std::size_t> watchUsers;  // inotify watch: its waiters
  std::map<std::string, unsigned> clients;
  // Starts past the two reserved keys. Keys are not reused, so an epoll event for a waiter already
  // removed finds nobody.
  std::uint64_t nextKey = 2;
  // `stopping` refuses new holds; `ended` makes the thread leave its loop.
  bool stopping = false, ended = false;
  std::thread thread;

  void pokeThread() const {
    const std::uint64_t one = 1;
    // The write can be ignored: a counter too full to take it is already readable, so the thread
    // wakes anyway.
    [[maybe_unused]] const auto ignored = ::write(poke, &one, sizeof one);
  }

  // Takes the waiter out (its socket, its share of the folder's watch and its client's count) and
  // hands back its wake, to be called without the lock.
  Wake remove(std::map<std::uint64_t, Waiter>::iterator found) {
    Waiter& waiter = found->second;
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, waiter.socket, nullptr);
    release(waiter.watch);
    for (const auto& [watch, name] : waiter.also) release(watch);
    if (const auto client = clients.find(waiter.client); client != clients.end() && --client->second == 0)
      clients.erase(client);
    // Moved out before the erase, which destroys the waiter that `waiter` refers to.
    Wake wake = std::move(waiter.wake);
    waiters.erase(found);
    return wake;
  }

  // A watch missing from the map was already dropped by the kernel (see IN_IGNORED in readEvents),
  // so it is not removed a second time.
  void release(int watch) {
    if (const auto users = watchUsers.find(watch); users != watchUsers.end() && --users->second == 0) {
      ::inotify_rm_watch(inotify, watch);
      watchUsers.erase(users);
    }
  }

  void noteEvent(Waiter& waiter, Clock::time_point now) {
    if (!waiter.firstEvent) waiter.firstEvent = now;
    // With quiet at 100 ms, events at 0 and 80 ms set the wake to 100, then 180 ms. If they keep
    // coming, one at 450 ms would give 550, but the cap of 5 × 100 after the first event holds it
    // at 500.
    waiter.wakeAt = std::min(now + limits.quiet, *waiter.firstEvent + kLongestWait * limits.quiet);
  }

  void readEvents(Clock::time_point now) {
    // Room for at least 16 events with the longest names, aligned because the bytes are read in
    // place as inotify_event.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t got = ::read(inotify, buffer, sizeof buffer);
      // The descriptor does not block, so an emptied queue ends the loop here.
      if (got <= 0) return;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        // `len` counts the padding NULs too; building from the C string drops them. Events about
        // the folder itself carry no name.
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        // Events were lost: anything may have changed.
        const bool everything = (event->mask & IN_Q_OVERFLOW) != 0;
        const bool gone = (event->mask & kFolderGone) != 0;
        // The kernel has already dropped this watch. The folder's waiters still match below,
        // through `gone`.
        if (event->mask & IN_IGNORED) watchUsers.erase(event->wd);
        for (auto& [key, waiter] : waiters) {
          const bool also = std::any_of(waiter.also.begin(), waiter.also.end(), [&](const auto& entry) {
            return entry.first == event->wd && entry.second == name;
          });
          if (!everything && !also && waiter.watch != event->wd) continue;
          const bool matches = everything || also ||
                               (waiter.watch == event->wd &&
                                (gone || (waiter.name.empty() ? (event->mask & kListingEvents) && !name.empty() &&
                                                                    waiter.listed(name, (event->mask & IN_ISDIR) != 0)
                                                              : name == waiter.name)));
          if (matches) noteEvent(waiter, now);
        }
      }
    }
  }

  void loop() {
    std::vector<epoll_event> events(64);
    for (;;) {
      // Collected under the lock and called after it, so a wake may itself call hold().
      std::vector<std::pair<Wake, Outcome>> woken;
      int waitMs;
      {
        std::unique_lock lock(mutex);
        if (ended) return;
        const auto now = Clock::now();
        auto soonest = now + std::chrono::seconds(5);
        for (auto found = waiters.begin(); found != waiters.end();) {
          Waiter& waiter = found->second;
          // When the quiet time and the deadline have both passed, the waiter is told of the
          // change, not of the timeout.
          const bool changed = waiter.wakeAt && *waiter.wakeAt <= now;
          if (changed || waiter.deadline <= now) {
            // The iterator moves on before remove() erases the entry it pointed to.
            woken.emplace_back(remove(found++), changed ? Outcome::changed : Outcome::timedOut);
            continue;
          }
          soonest = std::min({soonest, waiter.deadline, waiter.wakeAt.value_or(soonest)});
          ++found;
        }
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until the
        // time came.
        waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(std::max(soonest - now, Clock::duration::zero())).count());
      }
      for (auto& [wake, outcome] : woken) wake(outcome);
      // The wakes took time, so `waitMs` is stale; go round and compute it again.
      if (!woken.empty()) continue;

      const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), waitMs);
      std::vector<Wake> hungUp;
      {
        std::lock_guard lock(mutex);
        // Taken anew, since the sleep may have lasted seconds and the quiet time counts from here.
        const auto now = Clock::now();
        for (int i = 0; i < ready; ++i) {
          const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
          if (key == kInotifyKey) {
            readEvents(now);
          } else if (key == kPokeKey) {
            std::uint64_t count;
            // Reading resets the counter; left unread, it would make every later epoll_wait return
            // at once.
            [[maybe_unused]] const auto ignored = ::read(poke, &count, sizeof count);
          } else if (const auto found = waiters.find(key); found != waiters.end()) {
            hungUp.push_back(remove(found));
          }
        }
      }
      for (Wake& wake : hungUp) wake(Outcome::hungUp);
    }
  }
};

ChangeWatch::ChangeWatch(Limits limits) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.limits = limits;
  state.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  state.poke = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (const auto& [fd, key] : {std::pair{state.inotify, kInotifyKey}, std::pair{state.poke, kPokeKey}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (fd >= 0 && state.epoll >= 0) ::epoll_ctl(state.epoll, EPOLL_CTL_ADD, fd, &event);
  }
  // Without its descriptors the watch holds nothing: every hold is refused as unwatchable.
  if (state.epoll >= 0 && state.poke >= 0) state.thread = std::thread([&state] { state.loop(); });
}

// The thread is joined before the descriptors close, as its loop uses them until it returns. The
// poke spares the join a sleep of up to five seconds.
ChangeWatch::~ChangeWatch() {
  stopAll();
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
  }
  if (state_->thread.joinable()) {
    state_->pokeThread();
    state_->thread.join();
  }
  for (const int fd : {state_->inotify, state_->epoll, state_->poke})
    if (fd >= 0) ::close(fd);
}

ChangeWatch::Held ChangeWatch::hold(int folder, std::string name, std::function<bool(const std::string&, bool)> listed,
                                    int socket, std::string client, Wake wake,
                                    const std::vector<std::pair<int, std::string>>& also) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (state.stopping) return Held::stopping;
  if (!state.thread.joinable() || state.inotify < 0) return Held::unwatchable;
  const auto clientCount = state.clients.find(client);
  if (state.waiters.size() >= state.limits.total ||
      (clientCount != state.clients.end() && clientCount->second >= state.limits.perClient))
    return Held::tooMany;
  // Through the descriptor opened beneath the served folder: the watch is on that very folder,
  // whatever has become of its path since.
  const std::string path = "/proc/self/fd/" + std::to_string(folder);
  const int watch = ::inotify_add_watch(state.inotify, path.c_str(), kFolderEvents);
  if (watch < 0) return Held::unwatchable;
  const std::uint64_t key = state.nextKey++;
  epoll_event event{};
  // Only the peer closing counts, along with errors and hang-ups, which epoll always reports;
  // further bytes from the client do not wake the waiter.
  event.events = EPOLLRDHUP;
  event.data.u64 = key;
  if (::epoll_ctl(state.epoll, EPOLL_CTL_ADD, socket, &event) != 0) {
    // Another waiter may share this watch, so it is removed only when nobody is counted on it.
    if (state.watchUsers.find(watch) == state.watchUsers.end()) ::inotify_rm_watch(state.inotify, watch);
    return Held::unwatchable;
  }
  ++state.watchUsers[watch];
  // Must come before `client` is moved into the waiter below.
  ++state.clients[client];
  // The other files' folders, as far as they can be watched: a file that cannot be is only not
  // watched.
  std::vector<std::pair<int, std::string>> alsoWatched;
  for (const auto& [otherFolder, otherName] : also) {
    const std::string otherPath = "/proc/self/fd/" + std::to_string(otherFolder);
    const int other = ::inotify_add_watch(state.inotify, otherPath.c_str(), kFolderEvents);
    if (other < 0) continue;
    ++state.watchUsers[other];
    alsoWatched.emplace_back(other, otherName);
  }
  state.waiters.emplace(
      key, State::Waiter{watch, std::move(name), std::move(alsoWatched), std::move(listed), socket, std::move(client),
                         Clock::now() + state.limits.timeout, std::nullopt, std::nullopt, std::move(wake)});
  // The thread may be asleep for a time worked out without this waiter's deadline.
  state.pokeThread();
  return Held::held;
}

void ChangeWatch::stopAll() {
  std::vector<Wake> woken;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the same lock that empties the map, so no hold can slip in between. A second call
    // finds no waiters and wakes nobody.
    state_->stopping = true;
    while (!state_->waiters.empty()) woken.push_back(state_->remove(state_->waiters.begin()));
  }
  for (Wake& wake : woken) wake(Outcome::stopping);
}

std::pair<std::size_t, std::size_t> ChangeWatch::load() const {
  std::lock_guard lock(state_->mutex);
  return {state_->waiters.size(), state_->watchUsers.size()};
}

}  // namespace tolvu
