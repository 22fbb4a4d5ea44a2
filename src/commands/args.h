/*
 * Plain records that the command-line parse fills and the command handlers read; CliCommand is a
 * std::variant over them that holds the one subcommand chosen, and Cli wraps it. An optional
 * member stays empty when its flag was not given, so a handler can fall back to configuration or
 * detection. A member with an initializer starts at that value. Groups such as ota, mcp, auth and
 * debug nest a second variant; where that variant is optional, an empty one stands for the bare
 * group command.
 */
#pragma once
// The argument records that the command-line parse produces and the handlers
// take. Each command's declaration binds its arguments to these members.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/crash/crash_capture.h"
#include "tools/debug/debug_start_request.h"

namespace zav {

struct InitArgs {
  std::optional<std::string> port;
  // Init always carries a baud, 9600 unless set, while flash, monitor and repair keep theirs
  // optional and empty.
  uint32_t baud = 9600;
  bool force = false;
  std::optional<std::string> backend;
  bool cloud = false;
  bool offline = false;
};

struct CompileArgs {
  std::filesystem::path file;
  std::optional<std::string> board;
  bool json = false;
};

struct FlashArgs {
  std::filesystem::path file;
  std::optional<std::string> board;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
  bool manual_reset = false;
};

struct MonitorArgs {
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
  std::optional<double> timeout;
};

struct OtaDeployArgs {
  std::filesystem::path binary;
  std::string version;
  std::string group;
  std::optional<std::string> project;
  std::optional<std::string> name;
  std::vector<std::string> device_types;
  std::optional<int64_t> max_in_flight;
  std::optional<int64_t> retries;
};

struct OtaStatusArgs {
  std::optional<std::string> deployment_id;
};

// OtaList and OtaDevices are empty tags for subcommands that take no arguments. OtaCommand's
// variant holds exactly one of the four, so a handler visits it to pick the action.
struct OtaList {};
struct OtaDevices {};
struct OtaCommand {
  std::variant<OtaDeployArgs, OtaStatusArgs, OtaList, OtaDevices> command;
};

// The crash request's own fields (serial text, capture time, port, baud, as diagnose reads them)
// are inherited, and only the JSON switch is added here.
struct DiagnoseArgs : tools::DiagnoseRequest {
  bool json = false;
};

struct FleetArgs {
  bool watch = false;
  double interval = 3.0;
  std::optional<std::string> deployment;
  bool json = false;
};

struct InstallDepsArgs {
  bool force = false;
};

struct McpLogsArgs {
  std::optional<uint64_t> lines;
};
struct McpStop {};
struct McpRestart {};
struct McpArgs {
  // The local MCP server binds to the loopback address and port 3010 unless overridden. An empty
  // command means the bare `mcp`; otherwise it names stop, restart or logs.
  std::string host = "127.0.0.1";
  uint16_t port = 3010;
  std::optional<std::variant<McpStop, McpRestart, McpLogsArgs>> command;
};

struct AuthLoginArgs {
  std::optional<std::string> email;
  std::optional<std::string> password;
  std::optional<std::string> server;
};
struct AuthLogoutArgs {
  std::optional<std::string> server;
};
struct AuthStatus {};
struct AuthCommand {
  // Empty for the bare `auth`, which the auth handlers run as browser sign-in.
  std::optional<std::variant<AuthLoginArgs, AuthLogoutArgs, AuthStatus>> command;
};

struct RepairArgs {
  std::optional<std::string> serial;
  std::optional<uint32_t> capture_ms;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
  std::optional<std::string> build_id;
  std::optional<std::string> board;
  std::optional<std::string> server;
};

struct BatchArgs {
  std::string project;
  std::optional<uint32_t> count;
  // A relative default, so it resolves against the working directory.
  std::filesystem::path out = "credentials.h";
  std::optional<std::string> fleet_url;
  std::optional<std::string> secret;
};
struct ProvisionCommand {
  BatchArgs batch;  // the only subcommand
};

struct AgentArgs {
  std::string prompt;
  std::optional<std::string> project;
  std::optional<std::string> agent_url;
  std::optional<std::string> mcp_url;
  bool no_stream = false;
};

struct PiProbeArgs {
  std::optional<std::string> host;
  bool sweep = false;
  bool json = false;
};
struct PiCommand {
  PiProbeArgs probe;  // the only subcommand
};

struct PolicyClearArgs {
  bool yes = false;
};
struct PolicyArgs {
  bool json = false;
  // Present only when the clear subcommand was given; its yes flag rides inside it.
  std::optional<PolicyClearArgs> clear;
};

struct DebugCheckArgs {
  std::optional<std::string> board;
};
struct DebugCommand {
  std::optional<std::string> elf;
  std::optional<std::string> board;
  std::optional<std::string> interface;
  // The ELF, board and interface sit on the group itself. An empty command is the bare `debug`,
  // which the debug handlers run as a session start.
  std::optional<std::variant<DebugCheckArgs, tools::DebugStartRequest>> command;
};

struct UpdateArgs {
  bool check = false;
  bool background = false;
};

struct DoctorCmd {};
struct StatusCmd {};
struct CleanCmd {};
struct TestCmd {};
struct ConnectCmd {};
// Deauth carries the same arguments as `auth logout`, so both can reach one handler.
struct DeauthCmd {
  AuthLogoutArgs args;
};

// The chosen subcommand. The order of the alternatives is the order of the
// top-level command list.
using CliCommand = std::variant<InitArgs,        // init
                                CompileArgs,     // compile
                                FlashArgs,       // flash
                                MonitorArgs,     // monitor
                                DoctorCmd, // doctor
                                StatusCmd, // status
                                CleanCmd, // clean
                                TestCmd, // test
                                ConnectCmd, // connect
                                OtaCommand,      // ota
                                DiagnoseArgs,    // diagnose
                                FleetArgs,       // fleet
                                InstallDepsArgs, // install-deps
                                McpArgs,         // mcp
                                AuthCommand,     // auth
                                DeauthCmd, // deauth
                                RepairArgs,      // repair
                                ProvisionCommand,// provision
                                AgentArgs,       // agent
                                PiCommand,       // pi
                                PolicyArgs,      // policy
                                DebugCommand,    // debug
                                UpdateArgs>;     // update

// The top-level parse result; exactly one alternative of CliCommand is set.
struct Cli {
  CliCommand command;
};

}  // namespace zav
