#pragma once
// The whole parse: words -> parser matches -> the `Cli` record, or the parse's
// own ending (help, version, usage error) with its texts and exit status.

#include <string>
#include <vector>

#include "base/error.h"
#include "commands/args.h"
#include "main/cli_matches.h"

namespace zav {

// `argv[0]` is the program's path.
Result<Cli, ParserExit> parse_cli(const std::vector<std::string>& argv);

}  // namespace zav
