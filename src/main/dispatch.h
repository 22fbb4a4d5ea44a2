#pragma once
// Runs the chosen command: the handler its row binds, then the two
// after-command hooks, then the exit status ("error: {}" and 1 for a handler
// error). The row and the hooks are values so that the dispatch can be
// exercised with stand-ins.

#include <functional>
#include <ostream>

#include "commands/args.h"
#include "main/command_row.h"

namespace zav {

struct AfterCommandHooks {
  std::function<void(bool)> maybe_print_nudge;
  std::function<void(bool)> auto_update_check;
};

// The hooks a real run calls.
AfterCommandHooks after_command_hooks();

// Returns the process's exit status. `row` is the row of `cli`'s command.
int dispatch_command(const Cli& cli, const CommandRow& row, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err);

}  // namespace zav
