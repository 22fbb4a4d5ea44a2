#pragma once
// The whole `zav` command-line tree. Each group of commands is declared in its
// own file; `zav_command_tree` puts them together in the top-level order.

#include "main/cli_declaration.h"

namespace zav {

const CommandDef& zav_command_tree();

// Bench and build: compile, flash, monitor, clean, install-deps.
CommandDef compile_command();
CommandDef flash_command();
CommandDef monitor_command();
CommandDef clean_command();
CommandDef install_deps_command();

// Onboarding and upkeep: init, doctor, status, pi, update.
CommandDef init_command();
CommandDef doctor_command();
CommandDef status_command();
CommandDef pi_command();
CommandDef update_command();

// The platform: ota, fleet, auth, deauth, repair, provision, agent.
CommandDef ota_command();
CommandDef fleet_command();
CommandDef auth_command();
CommandDef deauth_command();
CommandDef repair_command();
CommandDef provision_command();
CommandDef agent_command();

// The local MCP server.
CommandDef mcp_command();

// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
CommandDef diagnose_command();
CommandDef debug_command();
CommandDef policy_command();

}  // namespace zav
