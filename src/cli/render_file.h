#pragma once
// One document to one page, as the program renders each FILE.
#include <string>
#include <variant>

#include "preview/pipeline.h"
#include "preview/style.h"

struct RenderJob {
  RenderOptions options;
  bool body = false;  // only the body HTML, without the page around it
  PreviewStyle style;
};

// The whole of standard input when `path` is "-", else the whole file; or the read's own error.
std::variant<std::string, ReadError> readDocument(const std::string& path);
// "tolvu: cannot read NAME: REASON\n", the name quoted when it holds control characters.
std::string readFailure(const ReadError& error);
// Renders the document at `input` ("-": standard input) to `output` (empty: standard output).
// Nothing is written when the document cannot be read. Returns the failure message, or "".
std::string renderFile(const std::string& input, const std::string& output, const RenderJob& job);
