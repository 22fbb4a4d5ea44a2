#pragma once
// The after-command nudge: every so many commands, one line on standard error.

namespace zav {

// `was_mcp`: the command was some form of `mcp`.
void maybe_print_nudge(bool was_mcp);

}  // namespace zav
