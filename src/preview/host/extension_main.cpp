// The host's side of the stand-in: one file request to one PreviewProvider, the reply's data out.
#include <cstdio>
#include <future>
#include <string>

#include "preview/preview_provider.h"
#include "preview/quicklook.h"

namespace tolvu {

// Renders the one file named on the command line through a PreviewProvider and writes the reply to
// standard output. The callback fulfils a promise, and the function waits on its future before
// looking at the error or the reply. It returns 2 for a wrong argument count and 1 for a provider
// error or failed output.
int NSExtensionMain(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tolvu-extension FILE\n", stderr);
    return 2;
  }
  PreviewProvider provider;
  std::promise<std::pair<std::shared_ptr<QLPreviewReply>, std::optional<NSError>>> answered;
  auto answer = answered.get_future();
  provider.providePreview(QLFilePreviewRequest(NSURL::fileURLWithPath(argv[1])),
                          [&answered](std::shared_ptr<QLPreviewReply> reply, std::optional<NSError> error) {
                            answered.set_value({std::move(reply), std::move(error)});
                          });
  const auto [reply, error] = answer.get();
  if (error) {
    std::fprintf(stderr, "%s %d: %s: %s\n", error->domain.c_str(), error->code, error->path.c_str(),
                 error->localizedDescription.c_str());
    return 1;
  }
  const std::string data = reply->data();
  const bool written = std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
  // The flush runs even after a short write, and both must succeed, since fwrite may only have
  // filled the buffer.
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace tolvu
