#pragma once
// The whole `zav` command line as a table of rows, one per top-level command,
// in the order of the alternatives of `CliCommand` (the order of the top-level
// list). Each group of commands declares its rows in its own file.

#include <string>
#include <vector>

#include "main/command_row.h"

namespace zav {

class CommandTable {
 public:
  // Puts the rows in the order of their records; every alternative of
  // `CliCommand` needs exactly one row.
  explicit CommandTable(std::vector<CommandRow> rows);

  const CommandDef& tree() const { return tree_; }
  const std::vector<CommandRow>& rows() const { return rows_; }
  const CommandRow* find(const std::string& name) const;
  const CommandRow& row_for(const Cli& cli) const { return rows_.at(cli.command.index()); }

 private:
  std::vector<CommandRow> rows_;
  CommandDef tree_;
};

const CommandTable& zav_commands();
const CommandDef& zav_command_tree();

// Bench and build: compile, flash, monitor, clean, install-deps.
std::vector<CommandRow> build_commands();
// Onboarding and upkeep: init, doctor, status, pi, update.
std::vector<CommandRow> onboarding_commands();
// The platform: ota, fleet, auth, deauth, repair, provision, agent.
std::vector<CommandRow> cloud_commands();
// The local MCP server: mcp.
std::vector<CommandRow> mcp_commands();
// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
std::vector<CommandRow> debug_commands();
// The two placeholders: test, connect.
std::vector<CommandRow> placeholder_commands();

}  // namespace zav
