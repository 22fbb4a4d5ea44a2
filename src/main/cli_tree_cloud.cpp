// The platform commands: ota, fleet, auth, deauth, repair, provision, agent.
#include "main/cli_tree.h"

namespace zav {
namespace {

Command<OtaCommand> ota_command() {
  Command<OtaDeployArgs> deploy("deploy", "Ship BINARY (a compiled .bin) to a device group as a staged OTA rollout.");
  deploy.positional(&OtaDeployArgs::binary, "BINARY", "Path to the compiled .bin to ship.")
      .option("version", &OtaDeployArgs::version, "VERSION", "On-wire firmware version (3-part semver, e.g. 1.2.0).")
      .option("group", &OtaDeployArgs::group, "GROUP", "Target device group name (in your project).")
      .option("project", &OtaDeployArgs::project, "UUID",
              "Project id — only needed to disambiguate a group name shared across projects.")
      .option("name", &OtaDeployArgs::name, "NAME", "Human label for the artifact (defaults to the version).")
      .option("device-type", &OtaDeployArgs::device_types, "TYPE",
              "Firmware target device type(s). Repeatable. If omitted, the platform derives them from the target "
              "group's members.")
      .option("max-in-flight", &OtaDeployArgs::max_in_flight, "MAX_IN_FLIGHT",
              "Cap on devices updating concurrently (rollout stays staged).")
      .option("retries", &OtaDeployArgs::retries, "RETRIES", "Per-device retry budget.");
  Command<OtaStatusArgs> status("status",
                                "Show a deployment's per-device progress (latest for the project if omitted).");
  status.positional(&OtaStatusArgs::deployment_id, "DEPLOYMENT_ID", "Deployment id (defaults to the project's latest).");
  Command<OtaCommand> c("ota", "Ship firmware over-the-air to a field device group (via the zav platform).");
  c.subcommand(&OtaCommand::command, deploy)
      .subcommand(&OtaCommand::command, status)
      .subcommand(&OtaCommand::command,
                  Command<OtaList>("list", "List recent deployments and deployable firmware versions for your project."))
      .subcommand(&OtaCommand::command,
                  Command<OtaDevices>("devices",
                                      "List enrolled devices and their OTA status / current firmware version."))
      .subcommand_required();
  return c;
}

CommandOutcome run_ota(const OtaCommand& ota, const CommandContext& c) {
  const CommandHandlers& h = c.handlers;
  return std::visit(Overloaded{
                        [&](const OtaDeployArgs& a) { return h.run_ota_deploy(a); },
                        [&](const OtaStatusArgs& a) { return h.run_ota_status(a); },
                        [&](const OtaList&) { return h.run_ota_deployments(); },
                        [&](const OtaDevices&) { return h.run_ota_devices(); },
                    },
                    ota.command);
}

Command<FleetArgs> fleet_command() {
  Command<FleetArgs> c("fleet", "Show field devices with live status, firmware version, and OTA progress.");
  c.flag("watch", &FleetArgs::watch, "Live-refreshing view (Ctrl-C to exit).", with_short('w'))
      .option("interval", &FleetArgs::interval, "INTERVAL", "Refresh period in seconds for --watch.",
              defaults_to("3.0"))
      .option("deployment", &FleetArgs::deployment, "DEPLOYMENT",
              "Pin the OTA panel to one deployment id (default: the latest).")
      .flag("json", &FleetArgs::json, "One-shot machine-readable snapshot.");
  return c;
}

constexpr const char* kServerHelp = "Diagnosis server URL. Defaults to config value.";

Command<AuthCommand> auth_command() {
  Command<AuthLoginArgs> login("login", "Sign in to the zav diagnosis service.");
  login.option("email", &AuthLoginArgs::email, "EMAIL", "Email address (headless/CI login; omit to use browser).")
      .option("password", &AuthLoginArgs::password, "PASSWORD", "Password (headless/CI login; omit to use browser).")
      .option("server", &AuthLoginArgs::server, "URL", kServerHelp);
  Command<AuthLogoutArgs> logout("logout", "Sign out and clear saved credentials.");
  logout.option("server", &AuthLogoutArgs::server, "URL", kServerHelp);
  Command<AuthCommand> c("auth", "Manage authentication; bare `zav auth` signs in (browser OAuth).");
  c.subcommand(&AuthCommand::command, login)
      .subcommand(&AuthCommand::command, logout)
      .subcommand(&AuthCommand::command, Command<AuthStatus>("status", "Show current authentication status."));
  return c;
}

CommandOutcome run_auth(const AuthCommand& auth, const CommandContext& c) {
  const CommandHandlers& h = c.handlers;
  // Bare `auth` signs in, as `auth login` with none of its options.
  if (!auth.command) return h.run_auth_login(AuthLoginArgs{});
  return std::visit(Overloaded{
                        [&](const AuthLoginArgs& a) { return h.run_auth_login(a); },
                        [&](const AuthLogoutArgs& a) { return h.run_auth_logout(a); },
                        [&](const AuthStatus&) { return h.run_auth_status(); },
                    },
                    *auth.command);
}

Command<DeauthCmd> deauth_command() {
  Command<DeauthCmd> c("deauth", "Sign out and clear saved credentials (alias for `auth logout`).");
  c.option("server", nested(&DeauthCmd::args, &AuthLogoutArgs::server), "URL", kServerHelp);
  return c;
}

Command<RepairArgs> repair_command() {
  Command<RepairArgs> c("repair");
  c.option("serial", &RepairArgs::serial, "TEXT", "Raw serial/crash output to diagnose. Reads from device if omitted.")
      .option("capture-ms", &RepairArgs::capture_ms, "MS",
              "How long to capture serial output from the device (default: 5000 ms).")
      .option("port", &RepairArgs::port, "PORT", "Serial port to read from. Falls back to config.")
      .option("baud", &RepairArgs::baud, "BAUD", "Baud rate for serial capture. Falls back to config.")
      .option("build-id", &RepairArgs::build_id, "ID",
              "Firmware build ID (hex hash of ELF). Enables symbol resolution when provided.")
      .option("board", &RepairArgs::board, "FQBN", "Board FQBN hint for the diagnosis server.")
      .option("server", &RepairArgs::server, "URL", kServerHelp);
  return c;
}

Command<ProvisionCommand> provision_command() {
  Command<BatchArgs> batch("batch", "Create one shared batch bootstrap credential and write credentials.h.");
  batch.option("project", &BatchArgs::project, "UUID", "Target project id (uuid).")
      .option("count", &BatchArgs::count, "N",
              "Expected batch size; the server rejects enrollments beyond this as a cloned-credential anomaly. Omit "
              "for no hard quota.")
      .option("out", &BatchArgs::out, "OUT", "Where to write the shared bootstrap credentials.h.",
              defaults_to("credentials.h"))
      .option("fleet-url", &BatchArgs::fleet_url, "FLEET_URL", "zav-fleet base URL (or env ZAV_FLEET_URL).")
      .option("secret", &BatchArgs::secret, "SECRET", "X-Fleet-Secret (or env ZAV_FLEET_SECRET).");
  Command<ProvisionCommand> c("provision");
  c.subcommand(&ProvisionCommand::batch, batch).subcommand_required();
  return c;
}

Command<AgentArgs> agent_command() {
  Command<AgentArgs> c("agent");
  c.positional(&AgentArgs::prompt, "PROMPT", "What you want the cloud agent to do.")
      .option("project", &AgentArgs::project, "UUID", "Project id override (default: resolved from your login).")
      .option("agent-url", &AgentArgs::agent_url, "URL", "Cloud agent base URL. Defaults to config agent.server_url.")
      .option("mcp-url", &AgentArgs::mcp_url, "URL", "This bench's local zav MCP URL the agent calls back into.")
      .flag("no-stream", &AgentArgs::no_stream, "Suppress live output; print only the final reply.");
  return c;
}

}  // namespace

std::vector<RowMaker> cloud_commands() {
  return {
      lazy_row<OtaCommand>("ota", [] { return row(ota_command(), run_ota); }),
      lazy_row<FleetArgs>("fleet", [] { return row(fleet_command(), &CommandHandlers::run_fleet); }),
      lazy_row<AuthCommand>("auth", [] { return row(auth_command(), run_auth); }),
      lazy_row<DeauthCmd>("deauth",
                          [] {
                            return row(deauth_command(), [](const DeauthCmd& d, const CommandContext& c) {
                              return c.handlers.run_auth_logout(d.args);
                            });
                          }),
      lazy_row<RepairArgs>("repair", [] { return row(repair_command(), &CommandHandlers::run_repair); }),
      lazy_row<ProvisionCommand>("provision",
                                 [] {
                                   return row(provision_command(),
                                              [](const ProvisionCommand& p, const CommandContext& c) {
                                                return c.handlers.run_provision(p.batch);
                                              });
                                 }),
      lazy_row<AgentArgs>("agent", [] { return row(agent_command(), &CommandHandlers::run_agent); }),
  };
}

}  // namespace zav
