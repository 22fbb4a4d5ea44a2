#pragma once
// Turns the parser's matches into the argument records the handlers take.

#include "commands/args.h"
#include "base/error.h"
#include "main/cli_matches.h"

namespace zav {

// `matches` is the top-level command's; its chosen subcommand picks the variant.
Result<Cli> cli_from_matches(const Matches& matches);

}  // namespace zav
