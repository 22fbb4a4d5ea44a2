#pragma once
// The after-command automatic update check.

namespace zav {

// `was_mcp_or_update`: the command was some form of `mcp`, or `update`.
void auto_update_check(bool was_mcp_or_update);

}  // namespace zav
