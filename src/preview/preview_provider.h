#pragma once
// The extension's principal class: answers each file request with the document's page as HTML.
#include "preview/quicklook.h"
#include "preview/style.h"

namespace tolvu {

class PreviewProvider : public QLPreviewProvider {
 public:
  // The preview's fixed style: sans, 16 pixels, medium width, normal vision, no user stylesheet.
  PreviewProvider() = default;
  // An embedder that offers style options (the program, the server) hands its style over.
  explicit PreviewProvider(PreviewStyle style) : style_(std::move(style)) {}
  // Starts one task on the shared background executor and returns; the task reads, renders and
  // calls the handler once with the reply, or with the read error and no reply.
  void providePreview(const QLFilePreviewRequest& request, QLPreviewCompletionHandler completionHandler) override;

 private:
  PreviewStyle style_;
};

}  // namespace tolvu
