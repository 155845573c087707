#include "preview/preview_provider.h"

#include <cstdint>
#include <variant>

#include "preview/pipeline.h"
#include "preview/preview_request.h"

namespace tolvu {

void PreviewProvider::providePreview(const QLFilePreviewRequest& request,
                                     QLPreviewCompletionHandler completionHandler) {
  BackgroundExecutor::shared().async(
      [path = request.fileURL().path, style = style_, handler = std::move(completionHandler)] {
        // The stand-in reads files of any size whole, as the program does.
        auto read = readPreviewDocument(path, UINTMAX_MAX);
        if (auto* error = std::get_if<ReadError>(&read)) {
          handler(nullptr, NSError{"NSPOSIXErrorDomain", error->code, error->path, error->reason});
          return;
        }
        // The producer owns the finished page; the host may call it later, on any thread.
        auto reply =
            std::make_shared<QLPreviewReply>(UTType::html, CGSize{820.0, 1000.0},
                                             [page = renderPage(std::move(std::get<PreviewDocument>(read).bytes), path,
                                                                {}, style)](const QLPreviewReply&) { return page; });
        handler(std::move(reply), std::nullopt);
      });
}

}  // namespace tolvu
