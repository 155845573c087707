#pragma once
// One document to one page, as the program renders each FILE.
#include <string>
#include <string_view>
#include <variant>

#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

struct RenderJob {
  RenderOptions options;
  bool body = false;  // only the body HTML, without the page around it
  PreviewStyle style;
  // A plain page rendered on the calling thread, not asked of the preview provider: one file alone
  // would otherwise start a worker thread, and its memory arena, only to wait for it.
  bool onThisThread = false;
};

// The whole of standard input when `path` is "-", else the whole file; or the read's own error.
std::variant<std::string, ReadError> readDocument(const std::string& path);
// "tolvu: cannot read NAME: REASON\n", the name quoted when it holds control characters.
std::string readFailure(const ReadError& error);
// The title for a page that has no file name: the text of the first h1 in `html` (else of the first
// heading), its tags left out and its escapes kept; "" when there is no heading.
std::string headingTitle(std::string_view html);
// Renders the document at `input` ("-": standard input) to `output` (empty: standard output).
// A plain page of a file is asked of the preview provider, the way the desktop asks for one,
// unless the job says to render it on this thread.
// Nothing is written when the document cannot be read. Returns the failure message, or "".
std::string renderFile(const std::string& input, const std::string& output, const RenderJob& job);

}  // namespace tolvu
