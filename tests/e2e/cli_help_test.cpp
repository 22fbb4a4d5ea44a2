// Every command's generated help, checked against the tree's exact texts: the
// about text, and each section's rows (names, value names, help, defaults) in
// order, with nothing more.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using Row = std::pair<std::string, std::string>;  // left column, description

// The expected help page for one command: the words after "zav", its about text, and the exact
// rows of each section in order.
struct HelpCase {
  std::vector<std::string> words;  // the command
  std::string about;               // "" when the command has none
  std::vector<Row> commands;       // without the generated `help`
  std::vector<Row> arguments;
  std::vector<Row> options;        // without -h/--help and -V/--version
};

// The row that the help generator adds last to any command list that has subcommands.
const char* kHelpRow = "Print this message or the help of the given subcommand(s)";

// Splits help text into named sections. A line ending in ':' that does not start with a space
// opens a section, and a blank line closes it. Each indented line inside becomes a row, split at
// the first run of two spaces: "  --json  Emit…" becomes ("--json", "Emit…"). Lines outside any
// section, such as Usage, are skipped.
std::map<std::string, std::vector<Row>> sections_of(const std::string& help) {
  std::map<std::string, std::vector<Row>> sections;
  std::istringstream in(help);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty()) {
      current.clear();
    } else if (line.back() == ':' && line[0] != ' ') {
      current = line.substr(0, line.size() - 1);
      // operator[] creates the entry, so a section that has a header but no rows still exists as
      // an empty list.
      sections[current];
    } else if (!current.empty() && line.rfind("  ", 0) == 0) {
      std::string body = line.substr(line.find_first_not_of(' '));
      size_t gap = body.find("  ");
      // A row with no two-space gap, such as a bare flag with no help, gets an empty description.
      if (gap == std::string::npos) {
        sections[current].emplace_back(body, "");
      } else {
        // The description starts at the first non-space after the gap, so column padding of any
        // width is dropped.
        sections[current].emplace_back(body.substr(0, gap), body.substr(body.find_first_not_of(' ', gap)));
      }
    }
  }
  return sections;
}

const std::vector<HelpCase>& help_cases() {
  // Built once on the first call and shared by the two tests that iterate it. Rows appear in the
  // order the help shows them.
  static const std::vector<HelpCase> cases = {
      {{"init"},
       "",
       {},
       {},
       {{"--port <PORT>", "Serial port to use; skips auto-detection."},
        {"--baud <BAUD>", "Baud rate stored in config. [default: 9600]"},
        {"--force", "Overwrite an existing config without prompting."},
        {"--backend <BACKEND>", "Build backend: platformio (default, board-universal) or arduino."},
        {"--cloud",
         "Sign in to the zav platform (browser). Without it, init is local-only and never prompts for an account."},
        {"--offline",
         "Persist hard offline mode (local is already the default; this also silences cloud hints in doctor/status "
         "until `zav auth login`)."}}},
      {{"compile"},
       "",
       {},
       {{"<FILE>", "Path to .ino file or sketch directory. No board connection needed."}},
       {{"--board <FQBN>", "Board FQBN, e.g. arduino:avr:uno. Falls back to config."},
        {"--json", "Emit the raw JSON result instead of a human summary."}}},
      {{"flash"},
       "",
       {},
       {{"<FILE>", "Path to .ino file or sketch directory."}},
       {{"--board <FQBN>", "Board FQBN, e.g. arduino:avr:uno. Falls back to config."},
        {"--port <PORT>", "Serial port, e.g. COM3. Falls back to config."},
        {"--baud <BAUD>", "Baud rate (stored in config, not used by arduino-cli)."},
        {"--manual-reset", "Pause before upload — use when auto-reset is broken."}}},
      {{"monitor"},
       "",
       {},
       {},
       {{"--port <PORT>", "Serial port, e.g. COM3 or /dev/ttyUSB0. Falls back to config."},
        {"--baud <BAUD>", "Baud rate. Falls back to config default (9600)."},
        {"--timeout <SECONDS>", "Stop after this many seconds instead of running indefinitely."}}},
      {{"doctor"}, "", {}, {}, {}},
      {{"status"}, "Snapshot of the bench: backend, board, MCP server, auth, last build.", {}, {}, {}},
      {{"clean"}, "", {}, {}, {}},
      {{"test"}, "", {}, {}, {}},
      {{"connect"}, "", {}, {}, {}},
      {{"ota"},
       "Ship firmware over-the-air to a field device group (via the zav platform).",
       {{"deploy", "Ship BINARY (a compiled .bin) to a device group as a staged OTA rollout."},
        {"status", "Show a deployment's per-device progress (latest for the project if omitted)."},
        {"list", "List recent deployments and deployable firmware versions for your project."},
        {"devices", "List enrolled devices and their OTA status / current firmware version."}},
       {},
       {}},
      {{"ota", "deploy"},
       "Ship BINARY (a compiled .bin) to a device group as a staged OTA rollout.",
       {},
       {{"<BINARY>", "Path to the compiled .bin to ship."}},
       {{"--version <VERSION>", "On-wire firmware version (3-part semver, e.g. 1.2.0)."},
        {"--group <GROUP>", "Target device group name (in your project)."},
        {"--project <UUID>", "Project id — only needed to disambiguate a group name shared across projects."},
        {"--name <NAME>", "Human label for the artifact (defaults to the version)."},
        {"--device-type <TYPE>",
         "Firmware target device type(s). Repeatable. If omitted, the platform derives them from the target group's "
         "members."},
        {"--max-in-flight <N>", "Cap on devices updating concurrently (rollout stays staged)."},
        {"--retries <N>", "Per-device retry budget."}}},
      {{"ota", "status"},
       "Show a deployment's per-device progress (latest for the project if omitted).",
       {},
       {{"[DEPLOYMENT_ID]", "Deployment id (defaults to the project's latest)."}},
       {}},
      {{"ota", "list"}, "List recent deployments and deployable firmware versions for your project.", {}, {}, {}},
      {{"ota", "devices"}, "List enrolled devices and their OTA status / current firmware version.", {}, {}, {}},
      {{"diagnose"},
       "Classify a crash from serial output — fully local and offline.",
       {},
       {},
       {{"--serial <TEXT>", "Crash/serial output to classify."},
        {"--capture-ms <MS>", "Capture serial from the attached board for N ms, then classify."},
        {"--port <PORT>", "Serial port. Falls back to config."},
        {"--baud <BAUD>", "Baud rate. Falls back to config."},
        {"--json", "Print the full structured-facts JSON."}}},
      {{"fleet"},
       "Show field devices with live status, firmware version, and OTA progress.",
       {},
       {},
       {{"-w, --watch", "Live-refreshing view (Ctrl-C to exit)."},
        {"--interval <SECONDS>", "Refresh period in seconds for --watch. [default: 3.0]"},
        {"--deployment <ID>", "Pin the OTA panel to one deployment id (default: the latest)."},
        {"--json", "One-shot machine-readable snapshot."}}},
      {{"install-deps"}, "", {}, {}, {{"--force", "Reinstall even if already present."}}},
      {{"mcp"},
       "",
       {{"stop", "Stop the background MCP server (started by `zav init`)."},
        {"restart", "Stop then start a fresh background MCP server."},
        {"logs", "Print the background MCP server's log."}},
       {},
       {{"--host <ADDR>", "Address to bind the HTTP server to. [default: 127.0.0.1]"},
        {"--port <PORT>", "Port to listen on. [default: 3010]"}}},
      {{"mcp", "stop"}, "Stop the background MCP server (started by `zav init`).", {}, {}, {}},
      {{"mcp", "restart"}, "Stop then start a fresh background MCP server.", {}, {}, {}},
      {{"mcp", "logs"},
       "Print the background MCP server's log.",
       {},
       {},
       {{"--lines <N>", "Show only the last N lines."}}},
      {{"auth"},
       "Manage authentication; bare `zav auth` signs in (browser OAuth).",
       {{"login", "Sign in to the zav diagnosis service."},
        {"logout", "Sign out and clear saved credentials."},
        {"status", "Show current authentication status."}},
       {},
       {}},
      {{"auth", "login"},
       "Sign in to the zav diagnosis service.",
       {},
       {},
       {{"--email <EMAIL>", "Email address (headless/CI login; omit to use browser)."},
        {"--password <PASSWORD>", "Password (headless/CI login; omit to use browser)."},
        {"--server <URL>", std::string("Diagnosis server URL. Defaults to config value (") + kDefaultPlatformUrl + ")."}}},
      {{"auth", "logout"},
       "Sign out and clear saved credentials.",
       {},
       {},
       {{"--server <URL>", "Diagnosis server URL. Defaults to config value."}}},
      {{"auth", "status"}, "Show current authentication status.", {}, {}, {}},
      {{"deauth"},
       "Sign out and clear saved credentials (alias for `auth logout`).",
       {},
       {},
       {{"--server <URL>", "Diagnosis server URL. Defaults to config value."}}},
      {{"repair"},
       "",
       {},
       {},
       {{"--serial <TEXT>", "Raw serial/crash output to diagnose. Reads from device if omitted."},
        {"--capture-ms <MS>", "How long to capture serial output from the device (default: 5000 ms)."},
        {"--port <PORT>", "Serial port to read from. Falls back to config."},
        {"--baud <BAUD>", "Baud rate for serial capture. Falls back to config."},
        {"--build-id <ID>", "Firmware build ID (hex hash of ELF). Enables symbol resolution when provided."},
        {"--board <FQBN>", "Board FQBN hint for the diagnosis server."},
        {"--server <URL>", "Diagnosis server URL. Defaults to config value."}}},
      {{"provision"},
       "",
       {{"batch", "Create one shared batch bootstrap credential and write credentials.h."}},
       {},
       {}},
      {{"provision", "batch"},
       "Create one shared batch bootstrap credential and write credentials.h.",
       {},
       {},
       {{"--project <UUID>", "Target project id (uuid)."},
        {"--count <N>",
         "Expected batch size; the server rejects enrollments beyond this as a cloned-credential anomaly. Omit for no "
         "hard quota."},
        {"--out <FILE>", "Where to write the shared bootstrap credentials.h. [default: credentials.h]"},
        {"--fleet-url <URL>", "zav-fleet base URL (or env ZAV_FLEET_URL)."},
        {"--secret <SECRET>", "X-Fleet-Secret (or env ZAV_FLEET_SECRET)."}}},
      {{"agent"},
       "",
       {},
       {{"<PROMPT>", "What you want the cloud agent to do."}},
       {{"--project <UUID>", "Project id override (default: resolved from your login)."},
        {"--agent-url <URL>", "Cloud agent base URL. Defaults to config agent.server_url."},
        {"--mcp-url <URL>", "This bench's local zav MCP URL the agent calls back into."},
        {"--no-stream", "Suppress live output; print only the final reply."}}},
      {{"pi"}, "", {{"probe", "Test whether a Raspberry Pi is connected and SSH-ready."}}, {}, {}},
      {{"pi", "probe"},
       "Test whether a Raspberry Pi is connected and SSH-ready.",
       {},
       {},
       {{"--host <IP>", "Probe a specific IP/hostname directly."},
        {"--sweep", "Also TCP/22-sweep direct-link /24 subnets (e.g. ICS 192.168.137.x)."},
        {"--json", "Emit machine-readable JSON."}}},
      {{"policy"},
       "Show the learned bench policy graph (local POAD-MDP layer).",
       {{"clear", "Delete ~/.zav/policy.json — the bench forgets everything it learned."}},
       {},
       {{"--json", "Print the raw graph JSON."}}},
      {{"policy", "clear"},
       "Delete ~/.zav/policy.json — the bench forgets everything it learned.",
       {},
       {},
       {{"--yes", "Skip the confirmation prompt."}}},
      {{"debug"},
       "Live on-chip debugging (OpenOCD + GDB); bare `zav debug` starts a session.",
       {{"check", "Report the OpenOCD/GDB binaries, chip, and ELF zav would use — no hardware."},
        {"start", "Start a debug session and enter an interactive prompt."}},
       {},
       {{"--elf <PATH>", "Path to a built .elf (defaults to the last build)."},
        {"--board <FQBN>", "Board id/FQBN to derive the chip family."},
        {"--interface <CFG>", "OpenOCD interface cfg for an external JTAG probe."}}},
      {{"debug", "check"},
       "Report the OpenOCD/GDB binaries, chip, and ELF zav would use — no hardware.",
       {},
       {},
       {{"--board <FQBN>", "Board id/FQBN to derive the chip family."}}},
      {{"debug", "start"},
       "Start a debug session and enter an interactive prompt.",
       {},
       {},
       {{"--elf <PATH>", "Path to a built .elf (defaults to the last build)."},
        {"--board <FQBN>", "Board id/FQBN to derive the chip family."},
        {"--interface <CFG>", "OpenOCD interface cfg for an external JTAG probe."}}},
      {{"update"},
       "Update zav to the latest release (standalone installs auto-update in the background).",
       {},
       {},
       {{"--check", "Only check for a newer release (exit 2 if one is available)."}}},
  };
  return cases;
}

// For each case, runs "<words> --help", then checks the exit code, the empty stderr, the opening
// text, and each of the three sections for exact equality.
TEST(CliHelp, EveryCommandShowsItsExactTexts) {
  ZavBench bench;
  for (const HelpCase& c : help_cases()) {
    std::vector<std::string> args = c.words;
    args.push_back("--help");
    std::string shown = "zav";
    for (const auto& w : c.words) shown += " " + w;
    // Tags every failure in this loop iteration with the command, so failures from different cases
    // can be told apart.
    SCOPED_TRACE(shown + " --help");

    ProcessResult r = bench.run(args);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.about.empty()) {
      // With no about text the page must begin directly with "Usage: zav <words> ". Otherwise the
      // about text, one blank line, and then Usage come first.
      EXPECT_EQ(r.out.rfind("Usage: " + shown + " ", 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out.rfind(c.about + "\n\nUsage: " + shown + " ", 0), 0u) << r.out;
    }

    std::map<std::string, std::vector<Row>> sections = sections_of(r.out);
    std::vector<Row> commands = c.commands;
    // The generated help row is expected only when the case lists subcommands, and always last.
    if (!commands.empty()) commands.emplace_back("help", kHelpRow);
    std::vector<Row> options = c.options;
    // Subcommand pages end their options with -h/--help and have no -V/--version row, unlike the
    // top-level page.
    options.emplace_back("-h, --help", "Print help");
    EXPECT_EQ(sections["Commands"], commands);
    EXPECT_EQ(sections["Arguments"], c.arguments);
    EXPECT_EQ(sections["Options"], options);
  }
}

// Three routes must print the same page: "<words> --help", "help <words>", and for nested commands
// "<parent> help <child>". For {"ota","deploy"} these are "ota deploy --help", "help ota deploy"
// and "ota help deploy".
TEST(CliHelp, HelpSubcommandShowsTheSameHelp) {
  ZavBench bench;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"ota", "deploy"}, {"mcp", "logs"}, {"debug", "start"}, {"init"}}) {
    std::vector<std::string> via_flag = words, via_parent = words, via_top = {"help"};
    via_flag.push_back("--help");
    // Inserts "help" before the last word, turning {"mcp","logs"} into {"mcp","help","logs"}.
    via_parent.insert(via_parent.end() - 1, "help");
    via_top.insert(via_top.end(), words.begin(), words.end());
    ProcessResult expected = bench.run(via_flag);
    ASSERT_EQ(expected.status, 0);
    ProcessResult top = bench.run(via_top);
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.out, expected.out);
    // Single-word commands skip the parent form, since their parent is zav itself, which via_top
    // already covers.
    if (words.size() > 1) {
      ProcessResult parent = bench.run(via_parent);
      EXPECT_EQ(parent.status, 0);
      EXPECT_EQ(parent.out, expected.out);
    }
  }
}

TEST(CliHelp, TopLevelHelpHasTheAboutTextAndEveryCommandInOrder) {
  ZavBench bench;
  ProcessResult r = bench.run({"--help"});
  ASSERT_EQ(r.status, 0);
  // Expected text after the tagline line: the description, the init hint, and the start of Usage.
  const std::string head =
      "\n\nConnects Claude Code to physical hardware devices via USB.\nRun `zav init` to get started.\n\nUsage: zav ";
  EXPECT_EQ(r.out.rfind("zav — ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
  // The head must begin exactly at the first newline, so nothing in the output comes before it
  // except the tagline that starts with "zav — ".
  EXPECT_EQ(r.out.find('\n'), r.out.find(head));  // the tagline is one line

  std::map<std::string, std::vector<Row>> sections = sections_of(r.out);
  std::vector<std::string> names;
  std::map<std::string, std::string> about;
  for (const auto& [name, text] : sections["Commands"]) {
    names.push_back(name);
    about[name] = text;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"init", "compile", "flash", "monitor", "doctor", "status", "clean",
                                             "test", "connect", "ota", "diagnose", "fleet", "install-deps", "mcp",
                                             "auth", "deauth", "repair", "provision", "agent", "pi", "policy",
                                             "debug", "update", "help"}));
  // These commands have no about text of their own, so their row in the top-level command list has
  // an empty description.
  for (const char* silent : {"init", "compile", "flash", "monitor", "doctor", "clean", "test", "connect",
                             "install-deps", "mcp", "repair", "provision", "agent", "pi"})
    EXPECT_EQ(about[silent], "") << silent;
  // Each single-word case's about text must match its description in the top-level list, so the
  // two places cannot drift apart.
  for (const HelpCase& c : help_cases()) {
    if (c.words.size() == 1) {
      EXPECT_EQ(about[c.words[0]], c.about) << c.words[0];
    }
  }
  // The top-level page also lists -V/--version, which no subcommand page has.
  EXPECT_EQ(sections["Options"], (std::vector<Row>{{"-h, --help", "Print help"}, {"-V, --version", "Print version"}}));

  // Bare `zav` shows the same command list, as a usage error.
  ProcessResult bare = bench.run({});
  // With no command, zav exits with 2 as a usage error and prints the same command list to stderr
  // instead of stdout.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(sections_of(bare.err)["Commands"], sections["Commands"]) << bare.err;
}

// The update command's background option is hidden: neither the flag nor its description may
// appear in the help.
TEST(CliHelp, UpdateHelpHidesBackground) {
  ZavBench bench;
  ProcessResult r = bench.run({"update", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("--background"), std::string::npos);
  EXPECT_EQ(r.out.find("Silent detached mode"), std::string::npos);
}

}  // namespace
}  // namespace zav::test
