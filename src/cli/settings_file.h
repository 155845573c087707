#pragma once
// The settings file under the command line: it fills in only what the options leave open.
#include <string>
#include <vector>

#include "cli/style_options.h"
#include "preview/pipeline.h"

namespace tolvu {

// Reads the settings file (unless `noConfig`) and puts what it sets into `style` and `options`,
// except where `given` names the option on the command line ("--font", "--dialect", ...). Returns
// 0, or 2 once "PROGRAM: PATH:LINE: KEY: WHAT" has been written for a file that is wrong.
int applySettingsFile(const char* program, bool noConfig, const std::vector<std::string>& given, StyleOptions& style,
                      RenderOptions& options);

}  // namespace tolvu
