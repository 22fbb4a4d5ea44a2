#pragma once
// The after-command automatic update check: its notices on standard error,
// each after an empty line, and the background run it may start.

#include <ostream>

#include "config/config_snapshot.h"

namespace zav {

// `was_mcp_or_update`: the command was some form of `mcp`, or `update`.
// Never fails and never ends the process.
void auto_update_check(bool was_mcp_or_update, LazySnapshot& config);
void auto_update_check_to(bool was_mcp_or_update, LazySnapshot& config, std::ostream& err);

}  // namespace zav
