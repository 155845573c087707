#pragma once
// Many documents at once: each FILE to FOLDER/NAME.html, on all cores.
#include <string>
#include <vector>

#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

struct BatchJob {
  std::vector<std::string> files;  // documents; their page names are distinct
  std::string folder;              // existing folder the pages go to
  RenderOptions options;
  bool body = false;  // only the body HTML
  PreviewStyle style;
};

// The output path of `file` in `folder`.
std::string batchOutputPath(const std::string& folder, const std::string& file);
// Renders every file, attempting each even when others fail, and prints one message per failure
// to standard error, plus a progress line when standard error is a terminal. Returns 0, or 1
// when any file failed.
int runBatch(const BatchJob& job);

}  // namespace tolvu
