#include "main/dispatch.h"

#include <type_traits>
#include <variant>

namespace zav {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// What the handler gave back, and which hooks stand down for this command.
struct Ran {
  CommandOutcome outcome;
  bool was_mcp = false;
  bool was_update = false;
};

Ran run_handler(Cli& cli, const CommandHandlers& h, std::ostream& out) {
  return std::visit(
      Overloaded{
          [&](InitArgs& a) { return Ran{h.run_init(a)}; },
          [&](CompileArgs& a) { return Ran{h.run_compile_command(a)}; },
          [&](FlashArgs& a) { return Ran{h.run_flash_command(a)}; },
          [&](MonitorArgs& a) { return Ran{h.run_serial_monitor(a)}; },
          [&](DoctorCmd&) { return Ran{h.run_doctor()}; },
          [&](StatusCmd&) { return Ran{h.run_status()}; },
          [&](CleanCmd&) { return Ran{h.run_clean_command()}; },
          [&](TestCmd&) { return Ran{}; },  // answered before any handler
          [&](ConnectCmd&) {
            out << kConnectNotImplemented << "\n";
            return Ran{CommandOutcome::success()};
          },
          [&](OtaCommand& ota) {
            return std::visit(Overloaded{
                                  [&](OtaDeployArgs& a) { return Ran{h.run_ota_deploy(a)}; },
                                  [&](OtaStatusArgs& a) { return Ran{h.run_ota_status(a)}; },
                                  [&](OtaList&) { return Ran{h.run_ota_deployments()}; },
                                  [&](OtaDevices&) { return Ran{h.run_ota_devices()}; },
                              },
                              ota.command);
          },
          [&](DiagnoseArgs& a) { return Ran{h.run_diagnose(a)}; },
          [&](FleetArgs& a) { return Ran{h.run_fleet(a)}; },
          [&](InstallDepsArgs& a) { return Ran{h.run_install_deps(a)}; },
          [&](McpArgs& mcp) {
            if (!mcp.command) return Ran{h.serve_mcp_http(mcp.host, mcp.port), true};
            return std::visit(Overloaded{
                                  [&](McpStop&) { return Ran{h.run_mcp_stop(), true}; },
                                  [&](McpRestart&) { return Ran{h.run_mcp_restart(mcp.host, mcp.port), true}; },
                                  [&](McpLogsArgs& a) { return Ran{h.run_mcp_logs(a), true}; },
                              },
                              *mcp.command);
          },
          [&](AuthCommand& auth) {
            // Bare `auth` signs in, as `auth login` with none of its options.
            if (!auth.command) return Ran{h.run_auth_login(AuthLoginArgs{})};
            return std::visit(Overloaded{
                                  [&](AuthLoginArgs& a) { return Ran{h.run_auth_login(a)}; },
                                  [&](AuthLogoutArgs& a) { return Ran{h.run_auth_logout(a)}; },
                                  [&](AuthStatus&) { return Ran{h.run_auth_status()}; },
                              },
                              *auth.command);
          },
          [&](DeauthCmd& d) { return Ran{h.run_auth_logout(d.args)}; },
          [&](RepairArgs& a) { return Ran{h.run_repair(a)}; },
          [&](ProvisionCommand& p) { return Ran{h.run_provision(p.batch)}; },
          [&](AgentArgs& a) { return Ran{h.run_agent(a)}; },
          [&](PiCommand& p) { return Ran{h.run_pi_probe(p.probe)}; },
          [&](PolicyArgs& a) { return Ran{h.run_policy_command(a)}; },
          [&](DebugCommand& debug) {
            // Bare `debug` starts a session with its own options; after a
            // subcommand word only that subcommand's options count.
            if (!debug.command) return Ran{h.run_debug_repl(DebugStartArgs{debug.elf, debug.board, debug.interface})};
            return std::visit(Overloaded{
                                  [&](DebugCheckArgs& a) { return Ran{h.run_debug_check(a)}; },
                                  [&](DebugStartArgs& a) { return Ran{h.run_debug_repl(a)}; },
                              },
                              *debug.command);
          },
          [&](UpdateArgs& a) { return Ran{h.run_update_or_diagnose(a), false, true}; },
      },
      cli.command);
}

}  // namespace

int dispatch_command(Cli cli, const CommandHandlers& handlers, const AfterCommandHooks& hooks, std::ostream& out,
                     std::ostream& err) {
  if (std::holds_alternative<TestCmd>(cli.command)) {
    err << kTestCommandUnavailable << "\n";
    return 2;
  }
  Ran ran = run_handler(cli, handlers, out);
  if (ran.outcome.ends_process()) {
    out.flush();
    return ran.outcome.exit_code();
  }
  out.flush();
  hooks.maybe_print_nudge(ran.was_mcp);
  hooks.auto_update_check(ran.was_mcp || ran.was_update);
  if (const auto& error = ran.outcome.error()) {
    err << "error: " << error->message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zav
