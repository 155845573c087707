#pragma once
// The extension's principal class: answers each file request with the document's page as HTML.
#include "preview/quicklook.h"

class PreviewProvider : public QLPreviewProvider {
 public:
  PreviewProvider() = default;
  // Starts one task on the shared background executor and returns; the task reads, renders and
  // calls the handler once with the reply, or with the read error and no reply.
  void providePreview(const QLFilePreviewRequest& request, QLPreviewCompletionHandler completionHandler) override;
};
