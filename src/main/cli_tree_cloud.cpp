// The platform commands: ota, fleet, auth, deauth, repair, provision, agent.
#include "commands/agent.h"
#include "commands/auth.h"
#include "commands/fleet.h"
#include "commands/ota.h"
#include "commands/provision.h"
#include "commands/repair.h"
#include "config/defaults.h"
#include "main/cli_tree.h"

#include <string>

namespace zav {
namespace {

// Shared --server help where no default needs spelling out: logout, deauth and repair use it,
// while login builds its own text around `kDefaultPlatformUrl`.
constexpr const char* kServerHelp = "Diagnosis server URL. Defaults to config value.";

}  // namespace

// Seven top-level rows. ota, auth and provision build their subcommands as separate `Command`
// objects inside the declaring lambda and attach them to the parent; the rest declare flat
// argument lists.
std::vector<RowMaker> cloud_commands() {
  return {
      lazy_row<OtaCommand>(
          "ota",
          [](Command<OtaCommand>& c) {
            // Each subcommand is declared in full, with its about text, arguments and handler,
            // before it is attached to the ota parent.
            Command<OtaDeployArgs> deploy("deploy",
                                          "Ship BINARY (a compiled .bin) to a device group as a staged OTA rollout.");
            // deploy is the only ota subcommand with a positional. --device-type fills the plural
            // `device_types` field, and --max-in-flight and --retries shape the rollout.
            deploy.positional(&OtaDeployArgs::binary, "BINARY", "Path to the compiled .bin to ship.")
                .option("version", &OtaDeployArgs::version, "VERSION",
                        "On-wire firmware version (3-part semver, e.g. 1.2.0).")
                .option("group", &OtaDeployArgs::group, "GROUP", "Target device group name (in your project).")
                .option("project", &OtaDeployArgs::project, "UUID",
                        "Project id — only needed to disambiguate a group name shared across projects.")
                .option("name", &OtaDeployArgs::name, "NAME", "Human label for the artifact (defaults to the version).")
                .option("device-type", &OtaDeployArgs::device_types, "TYPE",
                        "Firmware target device type(s). Repeatable. If omitted, the platform derives them from the "
                        "target group's members.")
                .option("max-in-flight", &OtaDeployArgs::max_in_flight, "N",
                        "Cap on devices updating concurrently (rollout stays staged).")
                .option("retries", &OtaDeployArgs::retries, "N", "Per-device retry budget.")
                .runs(run_ota_deploy);
            // status reads a deployment id as its one positional and binds `run_ota_status`; list
            // and devices below take no arguments at all.
            Command<OtaStatusArgs> status(
                "status", "Show a deployment's per-device progress (latest for the project if omitted).");
            status
                .positional(&OtaStatusArgs::deployment_id, "DEPLOYMENT_ID",
                            "Deployment id (defaults to the project's latest).")
                .runs(run_ota_status);
            Command<OtaList> list("list", "List recent deployments and deployable firmware versions for your project.");
            list.runs(run_ota_deployments);
            Command<OtaDevices> devices("devices",
                                        "List enrolled devices and their OTA status / current firmware version.");
            devices.runs(run_ota_devices);
            // All four subcommands attach through the same `OtaCommand::command` member. The
            // parent binds no `runs()` of its own, and `subcommand_required()` marks a subcommand
            // word as needed.
            c.about("Ship firmware over-the-air to a field device group (via the zav platform).")
                .subcommand(&OtaCommand::command, deploy)
                .subcommand(&OtaCommand::command, status)
                .subcommand(&OtaCommand::command, list)
                .subcommand(&OtaCommand::command, devices)
                .subcommand_required();
          }),
      lazy_row<FleetArgs>(
          "fleet",
          [](Command<FleetArgs>& c) {
            // `with_short('w')` gives --watch a one-letter form, and `defaults_to` attaches the
            // default text "3.0" to --interval.
            c.about("Show field devices with live status, firmware version, and OTA progress.")
                .flag("watch", &FleetArgs::watch, "Live-refreshing view (Ctrl-C to exit).", with_short('w'))
                .option("interval", &FleetArgs::interval, "SECONDS", "Refresh period in seconds for --watch.",
                        defaults_to("3.0"))
                .option("deployment", &FleetArgs::deployment, "ID",
                        "Pin the OTA panel to one deployment id (default: the latest).")
                .flag("json", &FleetArgs::json, "One-shot machine-readable snapshot.")
                .runs(run_fleet);
          }),
      lazy_row<AuthCommand>(
          "auth",
          [](Command<AuthCommand>& c) {
            // login declares only options: email and password for headless sign-in, and server,
            // whose help quotes the compiled-in default URL.
            Command<AuthLoginArgs> login("login", "Sign in to the zav diagnosis service.");
            login
                .option("email", &AuthLoginArgs::email, "EMAIL",
                        "Email address (headless/CI login; omit to use browser).")
                .option("password", &AuthLoginArgs::password, "PASSWORD",
                        "Password (headless/CI login; omit to use browser).")
                .option("server", &AuthLoginArgs::server, "URL",
                        std::string("Diagnosis server URL. Defaults to config value (") + kDefaultPlatformUrl + ").")
                .runs(run_auth_login);
            Command<AuthLogoutArgs> logout("logout", "Sign out and clear saved credentials.");
            // logout's one option reuses `kServerHelp`; deauth below fills this same
            // `AuthLogoutArgs` record.
            logout.option("server", &AuthLogoutArgs::server, "URL", kServerHelp).runs(run_auth_logout);
            Command<AuthStatus> status("status", "Show current authentication status.");
            status.runs(run_auth_status);
            // Unlike ota, auth does not require a subcommand. The parent binds `run_auth_login`
            // through a converter that ignores the `AuthCommand` and passes a default-constructed
            // `AuthLoginArgs`.
            c.about("Manage authentication; bare `zav auth` signs in (browser OAuth).")
                .subcommand(&AuthCommand::command, login)
                .subcommand(&AuthCommand::command, logout)
                .subcommand(&AuthCommand::command, status)
                // Bare `auth` signs in, as `auth login` with none of its options.
                .runs(run_auth_login, [](const AuthCommand&) { return AuthLoginArgs{}; });
          }),
      lazy_row<DeauthCmd>("deauth",
                          [](Command<DeauthCmd>& c) {
                            // deauth keeps no fields of its own: `nested()` routes --server into
                            // the `AuthLogoutArgs` held in `DeauthCmd::args`. `runs()` hands that
                            // member to `run_auth_logout`, so deauth and auth logout share one
                            // handler and one argument shape.
                            c.about("Sign out and clear saved credentials (alias for `auth logout`).")
                                .option("server", nested(&DeauthCmd::args, &AuthLogoutArgs::server), "URL", kServerHelp)
                                .runs(run_auth_logout, &DeauthCmd::args);
                          }),
      lazy_row<RepairArgs>(
          "repair",
          [](Command<RepairArgs>& c) {
            // repair declares options only; its --server shares `kServerHelp` with logout and
            // deauth.
            c.option("serial", &RepairArgs::serial, "TEXT",
                     "Raw serial/crash output to diagnose. Reads from device if omitted.")
                .option("capture-ms", &RepairArgs::capture_ms, "MS",
                        "How long to capture serial output from the device (default: 5000 ms).")
                .option("port", &RepairArgs::port, "PORT", "Serial port to read from. Falls back to config.")
                .option("baud", &RepairArgs::baud, "BAUD", "Baud rate for serial capture. Falls back to config.")
                .option("build-id", &RepairArgs::build_id, "ID",
                        "Firmware build ID (hex hash of ELF). Enables symbol resolution when provided.")
                .option("board", &RepairArgs::board, "FQBN", "Board FQBN hint for the diagnosis server.")
                .option("server", &RepairArgs::server, "URL", kServerHelp)
                .runs(run_repair);
          }),
      lazy_row<ProvisionCommand>(
          "provision",
          [](Command<ProvisionCommand>& c) {
            // batch is the only provision subcommand. --out carries the default text
            // credentials.h, and --fleet-url and --secret mention environment variables only in
            // their help.
            Command<BatchArgs> batch("batch", "Create one shared batch bootstrap credential and write credentials.h.");
            batch.option("project", &BatchArgs::project, "UUID", "Target project id (uuid).")
                .option("count", &BatchArgs::count, "N",
                        "Expected batch size; the server rejects enrollments beyond this as a cloned-credential "
                        "anomaly. Omit for no hard quota.")
                .option("out", &BatchArgs::out, "FILE", "Where to write the shared bootstrap credentials.h.",
                        defaults_to("credentials.h"))
                .option("fleet-url", &BatchArgs::fleet_url, "URL", "zav-fleet base URL (or env ZAV_FLEET_URL).")
                .option("secret", &BatchArgs::secret, "SECRET", "X-Fleet-Secret (or env ZAV_FLEET_SECRET).")
                .runs(run_provision);
            // batch attaches through its own `ProvisionCommand::batch` member rather than a shared
            // command field as in ota. `subcommand_required()` leaves provision with no bare form.
            c.subcommand(&ProvisionCommand::batch, batch).subcommand_required();
          }),
      lazy_row<AgentArgs>(
          "agent",
          [](Command<AgentArgs>& c) {
            // PROMPT is the one positional and --no-stream a flag; the other three options
            // override an id or a URL.
            c.positional(&AgentArgs::prompt, "PROMPT", "What you want the cloud agent to do.")
                .option("project", &AgentArgs::project, "UUID",
                        "Project id override (default: resolved from your login).")
                .option("agent-url", &AgentArgs::agent_url, "URL",
                        "Cloud agent base URL. Defaults to config agent.server_url.")
                .option("mcp-url", &AgentArgs::mcp_url, "URL",
                        "This bench's local zav MCP URL the agent calls back into.")
                .flag("no-stream", &AgentArgs::no_stream, "Suppress live output; print only the final reply.")
                .runs(run_agent);
          }),
  };
}

}  // namespace zav
