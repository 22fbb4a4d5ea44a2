#pragma once
// The whole `zav` command-line tree. Each group of commands is declared in its
// own file; `zav_command_tree` puts them together in the top-level order.

#include "main/cli_spec.h"

namespace zav {

const CommandSpec& zav_command_tree();

// Bench and build: compile, flash, monitor, clean, install-deps.
CommandSpec compile_command();
CommandSpec flash_command();
CommandSpec monitor_command();
CommandSpec clean_command();
CommandSpec install_deps_command();

// Onboarding and upkeep: init, doctor, status, pi, update.
CommandSpec init_command();
CommandSpec doctor_command();
CommandSpec status_command();
CommandSpec pi_command();
CommandSpec update_command();

// The platform: ota, fleet, auth, deauth, repair, provision, agent.
CommandSpec ota_command();
CommandSpec fleet_command();
CommandSpec auth_command();
CommandSpec deauth_command();
CommandSpec repair_command();
CommandSpec provision_command();
CommandSpec agent_command();

// The local MCP server.
CommandSpec mcp_command();

// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
CommandSpec diagnose_command();
CommandSpec debug_command();
CommandSpec policy_command();

}  // namespace zav
