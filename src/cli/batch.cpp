#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tree/names.h"
#include "cli/progress.h"
#include "cli/render_file.h"

namespace tolvu {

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
