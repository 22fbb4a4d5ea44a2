#pragma once

namespace zav {

// The one program version: --version, the MCP server's version, the doctor
// report and the update check all use it.
inline constexpr const char* kVersion = "0.2.40";

}  // namespace zav
