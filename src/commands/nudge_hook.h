#pragma once
// The after-command nudge: at the period, an empty line and the nudge on
// standard error, coloured when standard output takes colour.

#include <ostream>

namespace zav {

// `was_mcp`: the command was some form of `mcp`. Never fails.
void maybe_print_nudge(bool was_mcp);
void maybe_print_nudge_to(bool was_mcp, std::ostream& err);

}  // namespace zav
