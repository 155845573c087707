#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/names.h"
#include "cli/render_file.h"

namespace tolvu {

namespace {

using Clock = std::chrono::steady_clock;

// What standard error shows while the files are rendered: failures always; on a terminal also
// one progress line, redrawn in place, that a failure message never runs into.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1) {}

  void started(const std::string& file) {
    std::lock_guard lock(mutex_);
    current_ = quotedName(file);
    draw(false);
  }
  void finished(const std::string& failure) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (!failure.empty()) {
      if (terminal_) std::fputs("\r\033[K", stderr);
      std::fputs(failure.c_str(), stderr);
      drawn_ = Clock::time_point{};  // the line was wiped: draw it again at once
    }
    draw(done_ == total_);
  }

 private:
  void draw(bool last) {
    if (!terminal_) return;
    const auto now = Clock::now();
    if (!last && now - drawn_ < std::chrono::milliseconds(50)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    if (last) std::fprintf(stderr, "\r\033[K%zu/%zu files in %.2f s, %.1f files/s\n", done_, total_, seconds, rate);
    else std::fprintf(stderr, "\r\033[K%zu/%zu %s  %.1f files/s", done_, total_, current_.c_str(), rate);
    std::fflush(stderr);
  }

  std::mutex mutex_;
  const std::size_t total_;
  const bool terminal_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::size_t done_ = 0;
  std::string current_;
};

}  // namespace

std::string batchOutputPath(const std::string& folder, const std::string& file) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + pageName(file) + ".html";
}

int runBatch(const BatchJob& job) {
  const RenderJob render{job.options, job.body, job.style};
  Progress progress(job.files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Each worker hands one file at a time to the provider (or the pipeline) and writes its page;
  // as many workers as cores keep every core rendering.
  const auto work = [&] {
    for (std::size_t i; (i = next++) < job.files.size();) {
      const std::string& file = job.files[i];
      progress.started(file);
      const std::string failure = renderFile(file, batchOutputPath(job.folder, file), render);
      if (!failure.empty()) failed = true;
      progress.finished(failure);
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), job.files.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return failed ? 1 : 0;
}

}  // namespace tolvu
