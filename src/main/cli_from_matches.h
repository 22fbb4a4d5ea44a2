#pragma once
// Turns the parser's matches into the argument records the handlers take,
// through each command's declaration.

#include "base/error.h"
#include "commands/args.h"
#include "main/cli_matches.h"

namespace zav {

// `matches` is the top-level command's; its chosen subcommand picks the row.
Result<Cli> cli_from_matches(const Matches& matches);

}  // namespace zav
