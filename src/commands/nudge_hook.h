#pragma once
// The after-command nudge: at the period, an empty line and the nudge on
// standard error, coloured when standard output takes colour.

#include <ostream>

#include "config/config_snapshot.h"

namespace zav {

// `was_mcp`: the command was some form of `mcp`. Never fails.
void maybe_print_nudge(bool was_mcp, LazySnapshot& config);
void maybe_print_nudge_to(bool was_mcp, LazySnapshot& config, std::ostream& err);

}  // namespace zav
