#pragma once
// How a platform failure reads in a cloud tool's result: a missing or expired
// sign-in points the agent to the sign-in tools instead of a terminal command.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::mcp {

inline constexpr const char* kSignInHint =
    "call the `authenticate` tool (for browser login, follow with `complete_authentication`), or the user can run "
    "`zav auth login` in a terminal";

// "ERROR: {what} — {hint}": the sign-in is missing or has ended ("session expired").
std::string sign_in_needed_text(std::string_view what);

// "ERROR: {message}"; a missing or ended sign-in (`ErrorKind::unauthenticated`)
// reads as `sign_in_needed_text` of its message, and so does a failure whose
// text sends the user to "run `zav auth login`": its text before the first em
// dash, trimmed.
std::string format_cloud_tool_error(const Error& error);

}  // namespace zav::mcp
