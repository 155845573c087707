#pragma once
// What standard error shows while many files are rendered.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace tolvu {

// Failures always; on a terminal also one progress line, redrawn in place, that a failure message
// never runs into, and at the end how many files were written. Any thread may report.
class Progress {
 public:
  explicit Progress(std::size_t total);
  void started(const std::string& file);
  // `failure` is what failed ("" for nothing), `written` whether the file itself was written.
  void finished(const std::string& failure, bool written);
  void finished(const std::string& failure) { finished(failure, failure.empty()); }

 private:
  using Clock = std::chrono::steady_clock;
  void draw(bool last);

  std::mutex mutex_;
  const std::size_t total_;
  const bool terminal_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::string current_;
};

}  // namespace tolvu
