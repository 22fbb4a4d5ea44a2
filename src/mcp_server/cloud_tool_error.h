#pragma once
// How a platform failure reads in a cloud tool's result: a missing or expired
// sign-in points the agent to the sign-in tools instead of the terminal
// command the failure names.

#include <string>
#include <string_view>

namespace zav::mcp {

inline constexpr const char* kSignInHint =
    "call the `authenticate` tool (for browser login, follow with `complete_authentication`), or the user can run "
    "`zav auth login` in a terminal";

// "ERROR: {message}"; a message naming "run `zav auth login`" becomes
// "ERROR: {its part before the first em dash, trimmed} — {hint}".
std::string format_cloud_tool_error(std::string_view message);

}  // namespace zav::mcp
