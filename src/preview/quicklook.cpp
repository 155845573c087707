#include "preview/quicklook.h"

#include <algorithm>

namespace tolvu {

const UTType UTType::html{"public.html"};

BackgroundExecutor& BackgroundExecutor::shared() {
  static BackgroundExecutor executor(std::max(2u, std::thread::hardware_concurrency()));
  return executor;
}

// Workers start as tasks arrive and none is idle, up to the limit: a process that asks for one
// page starts one thread, not one per core.
BackgroundExecutor::BackgroundExecutor(unsigned threads) : limit_(std::max(1u, threads)) { workers_.reserve(limit_); }

BackgroundExecutor::~BackgroundExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void BackgroundExecutor::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && workers_.size() < limit_) workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void BackgroundExecutor::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tolvu
