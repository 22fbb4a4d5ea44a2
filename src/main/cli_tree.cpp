// The command table: the groups' rows put in the top-level order, and the
// tree the parser and the help read.
#include "main/cli_tree.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace zav {
namespace {

std::vector<CommandRow> all_rows() {
  std::vector<CommandRow> rows;
  for (auto group : {build_commands, onboarding_commands, cloud_commands, mcp_commands, debug_commands,
                     placeholder_commands}) {
    for (CommandRow& row : group()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandRow> rows) {
  const size_t count = std::variant_size_v<CliCommand>;
  std::vector<std::optional<CommandRow>> slots(count);
  for (CommandRow& row : rows) {
    if (slots.at(row.index)) throw std::logic_error("two rows for the command '" + row.def.name + "'");
    slots[row.index] = std::move(row);
  }
  tree_.name = "zav";
  tree_.about =
      "zav — the bridge between Claude Code and your IoT hardware\n"
      "\n"
      "Connects Claude Code to physical hardware devices via USB.\n"
      "Run `zav init` to get started.";
  tree_.subcommand_required = true;
  tree_.subcommands.reserve(count);
  rows_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i]) throw std::logic_error("no row for command record " + std::to_string(i));
    tree_.subcommands.push_back(slots[i]->def);
    rows_.push_back(std::move(*slots[i]));
  }
}

const CommandRow* CommandTable::find(const std::string& name) const {
  for (const CommandRow& row : rows_)
    if (row.def.name == name) return &row;
  return nullptr;
}

const CommandTable& zav_commands() {
  // Lives as long as the process: tearing it down at exit is work for nothing.
  static const CommandTable& table = *new CommandTable(all_rows());
  return table;
}

const CommandDef& zav_command_tree() { return zav_commands().tree(); }

std::vector<CommandRow> placeholder_commands() {
  return rows(
      // Refused before any hook runs.
      row(Command<TestCmd>("test"),
          [](const TestCmd&, const CommandContext& c) {
            c.err << kTestCommandUnavailable << "\n";
            return CommandOutcome::exit_process(2);
          }),
      row(Command<ConnectCmd>("connect"),
          [](const ConnectCmd&, const CommandContext& c) {
            c.out << kConnectNotImplemented << "\n";
            return CommandOutcome::success();
          }));
}

}  // namespace zav
