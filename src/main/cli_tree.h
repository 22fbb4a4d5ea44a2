#pragma once
// The whole `zav` command line as a table of rows, one per top-level command,
// in the order of the alternatives of `CliCommand` (the order of the top-level
// list). Each group of commands declares its rows in its own file. A row is
// declared when first needed: every process pays for the commands its line
// names, not for the whole tree.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/command_row.h"

namespace zav {

// How to declare one top-level command, and what it will be.
struct RowMaker {
  size_t index = 0;       // the alternative of `CliCommand` that holds its record
  const char* name = "";  // the command's name: the declaration is given it
  std::function<CommandRow(const char* name)> make;
};

// The row of the command `name`, declared by `declare` (its arguments, its
// subcommands, the handlers it runs) when first needed.
template <class R>
RowMaker lazy_row(const char* name, void (*declare)(Command<R>&), AfterHooks hooks = AfterHooks::run_both) {
  return {command_index<R>(), name, [declare, hooks](const char* name) {
            Command<R> command(name);
            declare(command);
            return row(std::move(command), hooks);
          }};
}

class CommandTable {
 public:
  // Puts the makers in the order of their records; every alternative of
  // `CliCommand` needs exactly one.
  explicit CommandTable(std::vector<RowMaker> makers);

  size_t size() const { return makers_.size(); }
  // Every command declared: help listings and the tests read it.
  const CommandDef& tree() const;
  // The tree a command line needs: the commands its words name declared
  // whole, the others by name only. A line that asks for help, or names no
  // command, gets the whole tree.
  CommandDef tree_for(const std::vector<std::string>& words) const;
  const CommandRow& row_at(size_t index) const;
  const CommandRow* find(const std::string& name) const;
  const CommandRow& row_for(const Cli& cli) const { return row_at(cli.command.index()); }

 private:
  const CommandRow& built(size_t index) const;  // with `mutex_` held

  std::vector<RowMaker> makers_;
  CommandDef root_;  // the tree's own name and texts, no subcommands
  mutable std::recursive_mutex mutex_;
  mutable std::vector<std::optional<CommandRow>> rows_;  // sized once: references stay valid
  mutable std::optional<CommandDef> tree_;
};

const CommandTable& zav_commands();
const CommandDef& zav_command_tree();

// Bench and build: compile, flash, monitor, clean, install-deps.
std::vector<RowMaker> build_commands();
// Onboarding and upkeep: init, doctor, status, pi, update.
std::vector<RowMaker> onboarding_commands();
// The platform: ota, fleet, auth, deauth, repair, provision, agent.
std::vector<RowMaker> cloud_commands();
// The local MCP server: mcp.
std::vector<RowMaker> mcp_commands();
// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
std::vector<RowMaker> debug_commands();
// The two placeholders: test, connect.
std::vector<RowMaker> placeholder_commands();

}  // namespace zav
