#pragma once
// The after-command automatic update check.

namespace zav {

// Whether the check stops before it looks at anything else: after `mcp` or
// `update`, when ZAV_NO_AUTO_UPDATE is on, or when the configuration's
// update.auto is false (a configuration that cannot be read counts as true).
bool auto_update_skipped(bool was_mcp_or_update);

// `was_mcp_or_update`: the command was some form of `mcp`, or `update`.
// Never fails and never ends the process.
void auto_update_check(bool was_mcp_or_update);

}  // namespace zav
