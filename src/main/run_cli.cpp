#include "main/run_cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "main/parse_cli.h"

namespace zav {

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::variant<Cli, ParserExit> parsed = parse_cli(args);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    std::cout << exit->out << std::flush;
    std::cerr << exit->err << std::flush;
    return exit->code;
  }
  return dispatch_command(std::move(std::get<Cli>(parsed)), CommandHandlers{}, AfterCommandHooks{}, std::cout,
                          std::cerr);
}

}  // namespace zav
