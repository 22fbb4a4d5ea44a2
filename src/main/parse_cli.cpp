#include "main/parse_cli.h"

#include "main/cli_from_matches.h"
#include "main/cli_parser.h"
#include "main/cli_tree.h"
#include "main/help_text.h"

namespace zav {

Result<Cli, ParserExit> parse_cli(const std::vector<std::string>& argv) {
  // Only what this line names is declared whole: start-up is paid by every command.
  const CommandDef tree =
      zav_commands().tree_for(argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end()));
  Result<Matches, ParserExit> parsed = parse_matches(tree, argv);
  if (!parsed) return std::move(parsed).error();
  Result<Cli> cli = cli_from_matches(*parsed);
  if (!cli) {
    // Reported like any usage error, against the whole tree.
    return ParserExit{2, "", render_usage_error(cli.error().message(), tree, tree.name)};
  }
  return std::move(*cli);
}

}  // namespace zav
