#pragma once
// The command-line parser: the tree of cli_tree.h put into CLI11, configured
// and wrapped to be strict (plain decimal numbers within their width, no second
// occurrence of an option, no value for a flag, options only at their own
// command's level), with generated help, `help` subcommands and `-V/--version`.

#include <string>
#include <vector>

#include "base/error.h"
#include "main/cli_declaration.h"
#include "main/cli_matches.h"

namespace zav {

// `argv[0]` is the program's path: its file name names the program in usage lines.
Result<Matches, ParserExit> parse_matches(const CommandDef& tree, const std::vector<std::string>& argv);

}  // namespace zav
