#pragma once
// The texts of a debug session that cannot be set up, shared by `zav debug`,
// `zav debug check` and the debug_start tool.

#include <string>

#include "base/error.h"
#include "tools/debug/debug_target.h"

namespace zav::mcp {

std::string debug_setup_text(const tools::DebugSetupFailure& failure);
// The text above with the failure's kind, for a command's "error: " line.
Error debug_setup_error(const tools::DebugSetupFailure& failure);

}  // namespace zav::mcp
