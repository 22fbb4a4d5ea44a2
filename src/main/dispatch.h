#pragma once
// Runs the chosen command: the handler its row binds, then the two
// after-command hooks, then the exit status ("error: {}" and 1 for a handler
// error). The row and the hooks are values so that the dispatch can be
// exercised with stand-ins.

#include <functional>
#include <ostream>

#include "commands/args.h"
#include "config/config_snapshot.h"
#include "main/command_row.h"

namespace zav {

struct AfterCommandHooks {
  // Both get the configuration as the command left it, read once if at all.
  std::function<void(bool, LazySnapshot&)> maybe_print_nudge;
  std::function<void(bool, LazySnapshot&)> auto_update_check;
};

// The hooks a real run calls.
AfterCommandHooks after_command_hooks();

// Returns the process's exit status. `row` is the row of `cli`'s command.
int dispatch_command(const Cli& cli, const CommandRow& row, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err);

}  // namespace zav
