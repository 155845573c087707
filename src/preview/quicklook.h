#pragma once
// Our stand-in for the desktop's preview-extension interface, which this platform lacks: just what
// the provider needs of it, under the interface's own names. NSExtensionMain plays the host.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvu {

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

// A file location.
struct NSURL {
  std::string path;
  static NSURL fileURLWithPath(std::string path) { return NSURL{std::move(path)}; }
};

// The error a failed request hands to the host: here always a file that could not be read.
struct NSError {
  std::string domain;  // "NSPOSIXErrorDomain"
  int code = 0;        // the system's error number
  std::string path;
  std::string localizedDescription;
};

// Uniform type identifiers of reply content.
struct UTType {
  std::string identifier;
  static const UTType html;
  bool operator==(const UTType&) const = default;
};

class QLFilePreviewRequest {
 public:
  explicit QLFilePreviewRequest(NSURL fileURL) : fileURL_(std::move(fileURL)) {}
  const NSURL& fileURL() const { return fileURL_; }

 private:
  NSURL fileURL_;
};

// A reply whose data is made on demand, on any thread, each time the host asks for it.
class QLPreviewReply {
 public:
  using DataProducer = std::function<std::string(const QLPreviewReply&)>;
  QLPreviewReply(UTType contentType, CGSize contentSize, DataProducer createDataUsing)
      : contentType_(std::move(contentType)), contentSize_(contentSize), producer_(std::move(createDataUsing)) {}
  const UTType& contentType() const { return contentType_; }
  CGSize contentSize() const { return contentSize_; }
  std::string data() const { return producer_(*this); }

 private:
  UTType contentType_;
  CGSize contentSize_;
  DataProducer producer_;
};

// Called exactly once per request: (reply, no error) or (no reply, error).
using QLPreviewCompletionHandler = std::function<void(std::shared_ptr<QLPreviewReply>, std::optional<NSError>)>;

class QLPreviewingController {
 public:
  virtual ~QLPreviewingController() = default;
  // providePreviewForFileRequest:completionHandler: returns at once; the handler is called later.
  virtual void providePreview(const QLFilePreviewRequest& request, QLPreviewCompletionHandler completionHandler) = 0;
};

class QLPreviewProvider : public QLPreviewingController {};

// The shared background executor: up to a fixed number of worker threads, started as tasks need
// them, taking tasks in order.
class BackgroundExecutor {
 public:
  static BackgroundExecutor& shared();
  explicit BackgroundExecutor(unsigned threads);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;
  void async(std::function<void()> task);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  unsigned limit_;        // the most workers it starts
  std::size_t idle_ = 0;  // workers waiting for a task
  std::vector<std::thread> workers_;
};

// The extension's entry point. Here it plays the host for one file request: `argv[1]` names the
// file, the reply's data goes to standard output, the error (and status 1) to standard error.
int NSExtensionMain(int argc, char** argv);

}  // namespace tolvu
