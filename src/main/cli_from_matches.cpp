/*
 * Looks up the table row named by the chosen subcommand and lets that row fill a Cli from the
 * matches. A missing subcommand, an unknown one or a failed read each become the returned error.
 */
#include "main/cli_from_matches.h"

#include "main/cli_tree.h"

namespace zav {

Result<Cli> cli_from_matches(const Matches& matches) {
  const Matches* chosen = matches.chosen();
  if (!chosen) return no_subcommand_given();
  const CommandRow* row = zav_commands().find(chosen->name);
  if (!row) return unknown_subcommand(chosen->name);
  Cli cli;
  Status status = row->read(*chosen, cli);
  if (!status) return std::move(status).error();
  return cli;
}

}  // namespace zav
