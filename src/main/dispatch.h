#pragma once
// Runs the chosen command: its handler, then the two after-command hooks, then
// the exit status ("error: {}" and 1 for a handler error). Handlers and hooks
// are values so that the dispatch can be exercised with stand-ins; which
// handler a command runs is its row in the command table (cli_tree.h).

#include <functional>
#include <ostream>

#include "commands/agent.h"
#include "commands/args.h"
#include "commands/auth.h"
#include "commands/debug.h"
#include "commands/diagnose.h"
#include "commands/doctor.h"
#include "commands/flash.h"
#include "commands/fleet.h"
#include "commands/init.h"
#include "commands/install_deps.h"
#include "commands/mcp.h"
#include "commands/monitor.h"
#include "commands/nudge_hook.h"
#include "commands/ota.h"
#include "commands/outcome.h"
#include "commands/pi.h"
#include "commands/policy.h"
#include "commands/provision.h"
#include "commands/repair.h"
#include "commands/update.h"
#include "commands/update_hook.h"

namespace zav {

template <class... Args>
using Handler = std::function<CommandOutcome(const Args&...)>;

struct CommandHandlers {
  Handler<InitArgs> run_init = zav::run_init;
  Handler<CompileArgs> run_compile_command = zav::run_compile_command;
  Handler<FlashArgs> run_flash_command = zav::run_flash_command;
  Handler<MonitorArgs> run_serial_monitor = zav::run_serial_monitor;
  Handler<> run_doctor = zav::run_doctor;
  Handler<> run_status = zav::run_status;
  Handler<> run_clean_command = zav::run_clean_command;
  Handler<OtaDeployArgs> run_ota_deploy = zav::run_ota_deploy;
  Handler<OtaStatusArgs> run_ota_status = zav::run_ota_status;
  Handler<> run_ota_deployments = zav::run_ota_deployments;
  Handler<> run_ota_devices = zav::run_ota_devices;
  Handler<DiagnoseArgs> run_diagnose = zav::run_diagnose;
  Handler<FleetArgs> run_fleet = zav::run_fleet;
  Handler<InstallDepsArgs> run_install_deps = zav::run_install_deps;
  Handler<std::string, uint16_t> serve_mcp_http = zav::serve_mcp_http;
  Handler<> run_mcp_stop = zav::run_mcp_stop;
  Handler<std::string, uint16_t> run_mcp_restart = zav::run_mcp_restart;
  Handler<McpLogsArgs> run_mcp_logs = zav::run_mcp_logs;
  Handler<AuthLoginArgs> run_auth_login = zav::run_auth_login;
  Handler<AuthLogoutArgs> run_auth_logout = zav::run_auth_logout;
  Handler<> run_auth_status = zav::run_auth_status;
  Handler<RepairArgs> run_repair = zav::run_repair;
  Handler<BatchArgs> run_provision = zav::run_provision;
  Handler<AgentArgs> run_agent = zav::run_agent;
  Handler<PiProbeArgs> run_pi_probe = zav::run_pi_probe;
  Handler<PolicyArgs> run_policy_command = zav::run_policy_command;
  Handler<DebugStartArgs> run_debug_repl = zav::run_debug_repl;
  Handler<DebugCheckArgs> run_debug_check = zav::run_debug_check;
  Handler<UpdateArgs> run_update_or_diagnose = zav::run_update_or_diagnose;
};

struct AfterCommandHooks {
  std::function<void(bool)> maybe_print_nudge = zav::maybe_print_nudge;
  std::function<void(bool)> auto_update_check = zav::auto_update_check;
};

inline constexpr const char* kTestCommandUnavailable =
    "`zav test` is a development-only command and isn't available in this binary.";
inline constexpr const char* kConnectNotImplemented = "zav connect is not implemented yet — see docs/ROADMAP.md";

// Returns the process's exit status.
int dispatch_command(Cli cli, const CommandHandlers& handlers, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err);

}  // namespace zav
