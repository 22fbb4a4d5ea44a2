// Runs the chosen command through its row of the command table, then the hooks.
#include "main/dispatch.h"

#include <stdexcept>

#include "commands/nudge_hook.h"
#include "commands/update_hook.h"

namespace zav {

AfterCommandHooks after_command_hooks() { return {maybe_print_nudge, auto_update_check}; }

int dispatch_command(const Cli& cli, const CommandRow& row, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err) {
  std::optional<HandlerCall> call = row.call(cli);
  // A row that binds no handler for this record is a declaration error, not a user error, hence
  // `logic_error`.
  if (!call) throw std::logic_error("the command '" + row.def.name + "' binds no handler for this line");
  CommandOutcome outcome = call->run(CommandStreams{out, err});
  out.flush();
  // A process-ending outcome returns here, before either hook runs.
  if (outcome.ends_process()) return outcome.exit_code();
  LazySnapshot config;
  // Only `skip_both` silences the nudge; both `skip_update_check` and `skip_both` pass true to the
  // update check.
  hooks.maybe_print_nudge(row.hooks == AfterHooks::skip_both, config);
  hooks.auto_update_check(row.hooks != AfterHooks::run_both, config);
  // Both hooks run before a handler error is printed.
  if (const auto& error = outcome.error()) {
    err << "error: " << error->message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zav
