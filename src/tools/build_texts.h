#pragma once
// The result texts of a captured compile-and-upload, the same for both back ends.

#include <string>

#include "tools/runner.h"

namespace zav::tools {

// "ERROR: Compile failed (exit {}):\n{}" / "ERROR: Upload failed (exit {}):\n{}".
std::string compile_failed_text(const ToolOutput& compile);
std::string upload_failed_text(const ToolOutput& upload);
// "OK: flash complete", then each step's output that is not empty under its own heading.
std::string flash_complete_text(const ToolOutput& compile, const ToolOutput& upload);

}  // namespace zav::tools
