/*
 * Copies argv into words and parses them; a parse that ends early writes its two texts and returns
 * its status, otherwise the parsed command is dispatched with its row and the after-command hooks.
 */
#include "main/run_cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "main/cli_tree.h"
#include "main/dispatch.h"
#include "main/parse_cli.h"

namespace zav {

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Result<Cli, ParserExit> parsed = parse_cli(args);
  if (!parsed) {
    const ParserExit& exit = parsed.error();
    std::cout << exit.out << std::flush;
    std::cerr << exit.err << std::flush;
    return exit.code;
  }
  return dispatch_command(*parsed, zav_commands().row_for(*parsed), after_command_hooks(), std::cout, std::cerr);
}

}  // namespace zav
