// Many previews at once must each get the page that a lone request gets: the renderer's only
// shared state is its compiled patterns, built once. The documents are the Markdown examples (each
// example's input, and each example file whole) and the shipped examples/*.md. Every test renders
// concurrently first and serially after, so that in a fresh process (scripts/tsan.sh runs these
// tests alone first) the first use of every pattern happens under contention.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "markdown/renderer.h"
#include "preview/pipeline.h"
#include "preview/preview_provider.h"
#include "text/strings.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> markdownFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Each example's input (the lines between the opening fence and "."), then each file whole.
std::vector<std::string> mixedDocuments() {
  const fs::path tests = TOLVU_TEST_DATA;
  const std::string opening = std::string(32, '`') + " example";
  std::vector<std::string> documents;
  std::vector<fs::path> files = markdownFiles(tests / "markdown" / "examples");
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line, input;
    bool inInput = false;
    while (std::getline(in, line)) {
      if (!inInput && line.rfind(opening, 0) == 0) {
        inInput = true;
        input.clear();
      } else if (inInput && line == ".") {
        documents.push_back(input);
        inInput = false;
      } else if (inInput) {
        input += line + "\n";
      }
    }
  }
  const auto shipped = markdownFiles(tests.parent_path() / "examples");
  files.insert(files.end(), shipped.begin(), shipped.end());
  for (const auto& path : files) documents.push_back(readAll(path));
  return documents;
}

class ScratchFolder {
 public:
  ScratchFolder() : dir_(fs::temp_directory_path() / ("tolvu-concurrent-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

 private:
  fs::path dir_;
};

constexpr int kRequests = 240;
constexpr int kCallers = 4;

}  // namespace

TEST(ConcurrentPreviews, ProviderPagesMatchSerialRendering) {
  const auto documents = mixedDocuments();
  ASSERT_GE(documents.size(), 3u) << "no Markdown examples found under " << TOLVU_TEST_DATA;
  ScratchFolder scratch;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < documents.size(); ++i)
    paths.push_back(scratch.write("doc" + std::to_string(i) + ".md", documents[i]));

  struct Answer {
    std::promise<void> done;
    std::atomic<int> calls{0};
    std::shared_ptr<QLPreviewReply> reply;
    std::optional<NSError> error;
  };
  std::vector<Answer> answers(kRequests);
  PreviewProvider provider;
  // Several host threads send their share of the requests at the same moment.
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      while (!go) std::this_thread::yield();
      for (int i = c; i < kRequests; i += kCallers)
        provider.providePreview(
            QLFilePreviewRequest(NSURL::fileURLWithPath(paths[i % paths.size()])),
            [&answer = answers[i]](std::shared_ptr<QLPreviewReply> reply, std::optional<NSError> error) {
              answer.reply = std::move(reply);
              answer.error = std::move(error);
              if (++answer.calls == 1) answer.done.set_value();
            });
    });
  go = true;
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < kRequests; ++i)
    ASSERT_EQ(answers[i].done.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "request " << i << " was never answered";

  // The host may ask the replies for their data on any thread, also at the same time.
  std::vector<std::string> data(kRequests);
  std::vector<std::thread> readers;
  for (int c = 0; c < kCallers; ++c)
    readers.emplace_back([&, c] {
      for (int i = c; i < kRequests; i += kCallers)
        if (answers[i].reply) data[i] = answers[i].reply->data();
    });
  for (auto& reader : readers) reader.join();

  std::vector<std::string> serial;
  for (const auto& path : paths) serial.push_back(std::get<std::string>(previewPage(path)));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(answers[i].calls, 1) << "request " << i;
    EXPECT_FALSE(answers[i].error) << "request " << i;
    ASSERT_TRUE(answers[i].reply) << "request " << i;
    EXPECT_EQ(data[i], serial[i % paths.size()]) << "request " << i << " for " << paths[i % paths.size()];
  }
}

// The inline renderer directly from many threads: while a line's path through the block renderer
// may not reach it, this still drives the pattern cache and the per-thread matchers from every
// thread at once.
TEST(ConcurrentPreviews, InlineRenderingFromManyThreadsMatchesSerial) {
  std::vector<std::u16string> lines;
  for (const auto& document : mixedDocuments())
    for (const auto& line : documentLines(document))
      if (!text::trim(line).empty()) lines.emplace_back(text::trim(line));
  ASSERT_FALSE(lines.empty());

  constexpr int kThreads = 6;
  std::vector<std::vector<std::u16string>> rendered(kThreads, std::vector<std::u16string>(lines.size()));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Each thread starts at another line, so different patterns meet their first use together.
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t i = (k + t * lines.size() / kThreads) % lines.size();
        rendered[t][i] = MarkdownRenderer::renderInline(lines[i], t % 2 == 1);
      }
    });
  go = true;
  for (auto& thread : threads) thread.join();

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::u16string plain = MarkdownRenderer::renderInline(lines[i], false);
    const std::u16string annotated = MarkdownRenderer::renderInline(lines[i], true);
    for (int t = 0; t < kThreads; ++t)
      ASSERT_TRUE(rendered[t][i] == (t % 2 == 1 ? annotated : plain)) << "thread " << t << ", line " << i;
  }
}
