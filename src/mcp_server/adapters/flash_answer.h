#pragma once
// The MCP flash tool's answer: "OK: flash complete" with the outputs of the two
// steps, or the "ERROR: " text of the step that failed.

#include <string>

#include "tools/build/build.h"

namespace zav::mcp {

// "ERROR: Compile failed (exit {}):\n{}" / "ERROR: Upload failed (exit {}):\n{}";
// "OK: flash complete", then each step's output that is not empty under its
// own heading; "ERROR: " and the error when a step could not run at all.
std::string flash_answer_text(const tools::ToolResult<tools::FlashReport>& report);

}  // namespace zav::mcp
