#include "preview/preview_provider.h"

#include <variant>

#include "preview/pipeline.h"

void PreviewProvider::providePreview(const QLFilePreviewRequest& request,
                                     QLPreviewCompletionHandler completionHandler) {
  BackgroundExecutor::shared().async(
      [path = request.fileURL().path, style = style_, handler = std::move(completionHandler)] {
        auto result = previewPage(path, style);
        if (auto* error = std::get_if<ReadError>(&result)) {
          handler(nullptr, NSError{"NSPOSIXErrorDomain", error->code, error->path, error->reason});
          return;
        }
        // The producer owns the finished page; the host may call it later, on any thread.
        auto reply = std::make_shared<QLPreviewReply>(
            UTType::html, CGSize{820.0, 1000.0},
            [page = std::move(std::get<std::string>(result))](const QLPreviewReply&) { return page; });
        handler(std::move(reply), std::nullopt);
      });
}
