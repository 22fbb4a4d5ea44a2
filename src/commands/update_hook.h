#pragma once
// The after-command automatic update check: its notices on standard error,
// each after an empty line, and the background run it may start.

#include <ostream>

namespace zav {

// `was_mcp_or_update`: the command was some form of `mcp`, or `update`.
// Never fails and never ends the process.
void auto_update_check(bool was_mcp_or_update);
void auto_update_check_to(bool was_mcp_or_update, std::ostream& err);

}  // namespace zav
