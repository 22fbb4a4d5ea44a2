#include "main/cli_tree.h"

namespace zav {
namespace {

CommandDef bare(std::string name) { return CommandDef{std::move(name), "", {}, {}, false}; }

CommandDef build_tree() {
  CommandDef root;
  root.name = "zav";
  root.about =
      "zav — the bridge between Claude Code and your IoT hardware\n"
      "\n"
      "Connects Claude Code to physical hardware devices via USB.\n"
      "Run `zav init` to get started.";
  root.subcommand_required = true;
  root.subcommands = {
      init_command(),     compile_command(),   flash_command(),        monitor_command(),
      doctor_command(),   status_command(),    clean_command(),        bare("test"),
      bare("connect"),    ota_command(),       diagnose_command(),     fleet_command(),
      install_deps_command(), mcp_command(),   auth_command(),         deauth_command(),
      repair_command(),   provision_command(), agent_command(),        pi_command(),
      policy_command(),   debug_command(),     update_command(),
  };
  return root;
}

}  // namespace

const CommandDef& zav_command_tree() {
  static const CommandDef tree = build_tree();
  return tree;
}

}  // namespace zav
