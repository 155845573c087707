/*
 * Keeps a running count of files on standard error: each report updates the shared state and
 * redraws under one mutex, held until the text is out, so reports from several threads do not mix.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tree/names.h"

namespace tolvu {

Progress::Progress(std::size_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::started(const std::string& file) {
  std::lock_guard lock(mutex_);
  current_ = quotedName(file);
  draw(false);
}

void Progress::finished(const std::string& failure, bool written) {
  std::lock_guard lock(mutex_);
  ++done_;
  // Counts files not written, not failure messages: 10 done with 2 unwritten ends as "8/10 files
  // written".
  if (!written) ++failed_;
  if (!failure.empty()) {
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fputs(failure.c_str(), stderr);
    drawn_ = Clock::time_point{};  // the line was wiped: draw it again at once
  }
  draw(done_ == total_);
}

void Progress::draw(bool last) {
  if (!terminal_) return;
  const auto now = Clock::now();
  // Redraws within 50 ms of the previous one are skipped, except the last, which prints the
  // totals.
  if (!last && now - drawn_ < std::chrono::milliseconds(50)) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  if (last)
    std::fprintf(stderr, "\r\033[K%zu/%zu files written in %.2f s, %.1f files/s\n", done_ - failed_, total_, seconds,
                 rate);
  else std::fprintf(stderr, "\r\033[K%zu/%zu %s  %.1f files/s", done_, total_, current_.c_str(), rate);
  std::fflush(stderr);
}

}  // namespace tolvu
