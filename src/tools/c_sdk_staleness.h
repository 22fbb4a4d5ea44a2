#pragma once
// Whether the local C SDK checkout has edits that the installed Arduino
// library has not been synced with. The flash command and the MCP flash tool
// both ask here, so they warn alike.

#include <optional>
#include <string>

namespace zav::tools {

// The warning text, or nothing when the library is current (or cannot be compared).
std::optional<std::string> c_sdk_staleness_warning();

}  // namespace zav::tools
