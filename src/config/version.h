#pragma once

namespace zav {

// The one program version: --version, the MCP server's version, the doctor
// report and the update check all use it. Defined in version.cpp alone, so
// that a build with another version differs in that one object.
extern const char* const kVersion;

}  // namespace zav
