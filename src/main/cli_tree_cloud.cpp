#include "main/cli_tree.h"

#include "config/defaults.h"

namespace zav {

CommandDef ota_command() {
  CommandDef deploy{
      "deploy", "Ship BINARY (a compiled .bin) to a device group as a staged OTA rollout.",
      {
          positional("binary", "BINARY", ValueType::Path, "Path to the compiled .bin to ship.").is_required(),
          option("version", "VERSION", ValueType::Text, "On-wire firmware version (3-part semver, e.g. 1.2.0).")
              .is_required(),
          option("group", "GROUP", ValueType::Text, "Target device group name (in your project).").is_required(),
          option("project", "UUID", ValueType::Text,
                 "Project id — only needed to disambiguate a group name shared across projects."),
          option("name", "NAME", ValueType::Text, "Human label for the artifact (defaults to the version)."),
          option("device_types", "TYPE", ValueType::Text,
                 "Firmware target device type(s). Repeatable. If omitted, the platform derives them from the "
                 "target group's members.")
              .with_long("device-type")
              .is_repeatable(),
          option("max_in_flight", "N", ValueType::I64, "Cap on devices updating concurrently (rollout stays staged)."),
          option("retries", "N", ValueType::I64, "Per-device retry budget."),
      },
      {}, false};
  CommandDef status{"status", "Show a deployment's per-device progress (latest for the project if omitted).",
                     {positional("deployment_id", "DEPLOYMENT_ID", ValueType::Text,
                                 "Deployment id (defaults to the project's latest).")},
                     {}, false};
  CommandDef list{"list", "List recent deployments and deployable firmware versions for your project.", {}, {}, false};
  CommandDef devices{"devices", "List enrolled devices and their OTA status / current firmware version.", {}, {},
                      false};
  return {"ota", "Ship firmware over-the-air to a field device group (via the zav platform).", {},
          {std::move(deploy), std::move(status), std::move(list), std::move(devices)}, true};
}

CommandDef fleet_command() {
  return {"fleet", "Show field devices with live status, firmware version, and OTA progress.",
          {
              flag("watch", "Live-refreshing view (Ctrl-C to exit).").with_short('w'),
              option("interval", "SECONDS", ValueType::F64, "Refresh period in seconds for --watch.")
                  .with_default("3.0"),
              option("deployment", "ID", ValueType::Text,
                     "Pin the OTA panel to one deployment id (default: the latest)."),
              flag("json", "One-shot machine-readable snapshot."),
          },
          {}, false};
}

namespace {

ArgDef logout_server() {
  return option("server", "URL", ValueType::Text, "Diagnosis server URL. Defaults to config value.");
}

}  // namespace

CommandDef auth_command() {
  CommandDef login{
      "login", "Sign in to the zav diagnosis service.",
      {
          option("email", "EMAIL", ValueType::Text, "Email address (headless/CI login; omit to use browser)."),
          option("password", "PASSWORD", ValueType::Text, "Password (headless/CI login; omit to use browser)."),
          option("server", "URL", ValueType::Text,
                 std::string("Diagnosis server URL. Defaults to config value (") + kDefaultPlatformUrl + ")."),
      },
      {}, false};
  CommandDef logout{"logout", "Sign out and clear saved credentials.", {logout_server()}, {}, false};
  CommandDef status{"status", "Show current authentication status.", {}, {}, false};
  return {"auth", "Manage authentication; bare `zav auth` signs in (browser OAuth).", {},
          {std::move(login), std::move(logout), std::move(status)}, false};
}

CommandDef deauth_command() {
  return {"deauth", "Sign out and clear saved credentials (alias for `auth logout`).", {logout_server()}, {}, false};
}

CommandDef repair_command() {
  return {"repair", "",
          {
              option("serial", "TEXT", ValueType::Text,
                     "Raw serial/crash output to diagnose. Reads from device if omitted."),
              option("capture_ms", "MS", ValueType::U32,
                     "How long to capture serial output from the device (default: 5000 ms)."),
              option("port", "PORT", ValueType::Text, "Serial port to read from. Falls back to config."),
              option("baud", "BAUD", ValueType::U32, "Baud rate for serial capture. Falls back to config."),
              option("build_id", "ID", ValueType::Text,
                     "Firmware build ID (hex hash of ELF). Enables symbol resolution when provided."),
              option("board", "FQBN", ValueType::Text, "Board FQBN hint for the diagnosis server."),
              option("server", "URL", ValueType::Text, "Diagnosis server URL. Defaults to config value."),
          },
          {}, false};
}

CommandDef provision_command() {
  CommandDef batch{
      "batch", "Create one shared batch bootstrap credential and write credentials.h.",
      {
          option("project", "UUID", ValueType::Text, "Target project id (uuid).").is_required(),
          option("count", "N", ValueType::U32,
                 "Expected batch size; the server rejects enrollments beyond this as a cloned-credential anomaly. "
                 "Omit for no hard quota."),
          option("out", "FILE", ValueType::Path, "Where to write the shared bootstrap credentials.h.")
              .with_default("credentials.h"),
          option("fleet_url", "URL", ValueType::Text, "zav-fleet base URL (or env ZAV_FLEET_URL)."),
          option("secret", "SECRET", ValueType::Text, "X-Fleet-Secret (or env ZAV_FLEET_SECRET)."),
      },
      {}, false};
  return {"provision", "", {}, {std::move(batch)}, true};
}

CommandDef agent_command() {
  return {"agent", "",
          {
              positional("prompt", "PROMPT", ValueType::Text, "What you want the cloud agent to do.").is_required(),
              option("project", "UUID", ValueType::Text, "Project id override (default: resolved from your login)."),
              option("agent_url", "URL", ValueType::Text, "Cloud agent base URL. Defaults to config agent.server_url."),
              option("mcp_url", "URL", ValueType::Text, "This bench's local zav MCP URL the agent calls back into."),
              flag("no_stream", "Suppress live output; print only the final reply."),
          },
          {}, false};
}

}  // namespace zav
