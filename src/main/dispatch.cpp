// Runs the chosen command through its row of the command table, then the hooks.
#include "main/dispatch.h"

#include "main/cli_tree.h"

namespace zav {

int dispatch_command(Cli cli, const CommandHandlers& handlers, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err) {
  const CommandRow& row = zav_commands().row_for(cli);
  CommandOutcome outcome = row.run(cli, CommandContext{handlers, out, err});
  out.flush();
  if (outcome.ends_process()) return outcome.exit_code();
  hooks.maybe_print_nudge(row.hooks == AfterHooks::skip_both);
  hooks.auto_update_check(row.hooks != AfterHooks::run_both);
  if (const auto& error = outcome.error()) {
    err << "error: " << error->message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zav
