#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "main/parse_cli.h"

namespace zav {
namespace {

// Stand-in handlers that log what they were given; every one fails or
// succeeds as the test says.
struct Bench {
  std::vector<std::string> log;  // handler calls, then hook calls, in order
  std::ostringstream out, err;
  CommandOutcome outcome = CommandOutcome::success();

  CommandHandlers handlers() {
    CommandHandlers h;
    auto note = [this](std::string what) {
      log.push_back(std::move(what));
      return outcome;
    };
    auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    h.run_init = [=](const InitArgs& a) { return note("init baud=" + std::to_string(a.baud)); };
    h.run_compile_command = [=](const CompileArgs& a) { return note("compile " + a.file.string()); };
    h.run_flash_command = [=](const FlashArgs& a) { return note("flash " + a.file.string()); };
    h.run_serial_monitor = [=](const MonitorArgs&) { return note("monitor"); };
    h.run_doctor = [=] { return note("doctor"); };
    h.run_status = [=] { return note("status"); };
    h.run_clean_command = [=] { return note("clean"); };
    h.run_ota_deploy = [=](const OtaDeployArgs& a) { return note("ota_deploy " + a.group); };
    h.run_ota_status = [=](const OtaStatusArgs& a) { return note("ota_status " + opt(a.deployment_id)); };
    h.run_ota_deployments = [=] { return note("ota_deployments"); };
    h.run_ota_devices = [=] { return note("ota_devices"); };
    h.run_diagnose = [=](const DiagnoseArgs&) { return note("diagnose"); };
    h.run_fleet = [=](const FleetArgs&) { return note("fleet"); };
    h.run_install_deps = [=](const InstallDepsArgs&) { return note("install_deps"); };
    h.serve_mcp_http = [=](const std::string& host, const uint16_t& port) {
      return note("serve " + host + ":" + std::to_string(port));
    };
    h.run_mcp_stop = [=] { return note("mcp_stop"); };
    h.run_mcp_restart = [=](const std::string& host, const uint16_t& port) {
      return note("mcp_restart " + host + ":" + std::to_string(port));
    };
    h.run_mcp_logs = [=](const McpLogsArgs&) { return note("mcp_logs"); };
    h.run_auth_login = [=](const AuthLoginArgs& a) {
      return note("login " + opt(a.email) + " " + opt(a.password) + " " + opt(a.server));
    };
    h.run_auth_logout = [=](const AuthLogoutArgs& a) { return note("logout " + opt(a.server)); };
    h.run_auth_status = [=] { return note("auth_status"); };
    h.run_repair = [=](const RepairArgs&) { return note("repair"); };
    h.run_provision = [=](const BatchArgs& a) { return note("provision " + a.project); };
    h.run_agent = [=](const AgentArgs& a) { return note("agent " + a.prompt); };
    h.run_pi_probe = [=](const PiProbeArgs&) { return note("pi_probe"); };
    h.run_policy_command = [=](const PolicyArgs& a) { return note(a.clear ? "policy clear" : "policy show"); };
    h.run_debug_repl = [=](const DebugStartArgs& a) {
      return note("debug_repl " + opt(a.elf) + " " + opt(a.board) + " " + opt(a.interface));
    };
    h.run_debug_check = [=](const DebugCheckArgs& a) { return note("debug_check " + opt(a.board)); };
    h.run_update_or_diagnose = [=](const UpdateArgs& a) { return note(a.check ? "update check" : "update"); };
    return h;
  }

  AfterCommandHooks hooks() {
    return {[this](bool was_mcp) { log.push_back(std::string("nudge ") + (was_mcp ? "skip" : "act")); },
            [this](bool skip) { log.push_back(std::string("update_check ") + (skip ? "skip" : "act")); }};
  }

  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "zav");
    Result<Cli, ParserExit> parsed = parse_cli(words);
    if (!parsed) {
      ADD_FAILURE() << "did not parse: " << parsed.error().err;
      return -1;
    }
    return dispatch_command(*parsed, handlers(), hooks(), out, err);
  }
};

struct RouteCase {
  std::vector<std::string> words;
  std::string handler_call;
  bool nudge_skipped;
  bool update_check_skipped;
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

void PrintTo(const RouteCase& c, std::ostream* os) { *os << "zav " << joined(c.words); }

class DispatchRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DispatchRoutes, CallsTheHandlerThenBothHooksWithTheirFlags) {
  const RouteCase& c = GetParam();
  Bench bench;
  EXPECT_EQ(bench.run(c.words), 0);
  EXPECT_EQ(bench.log, (std::vector<std::string>{c.handler_call,
                                                 std::string("nudge ") + (c.nudge_skipped ? "skip" : "act"),
                                                 std::string("update_check ") +
                                                     (c.update_check_skipped ? "skip" : "act")}));
  EXPECT_EQ(bench.err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRoutes,
    ::testing::Values(
        RouteCase{{"init"}, "init baud=9600", false, false},
        RouteCase{{"compile", "s.ino"}, "compile s.ino", false, false},
        RouteCase{{"flash", "s.ino"}, "flash s.ino", false, false},
        RouteCase{{"monitor"}, "monitor", false, false}, RouteCase{{"doctor"}, "doctor", false, false},
        RouteCase{{"status"}, "status", false, false}, RouteCase{{"clean"}, "clean", false, false},
        RouteCase{{"ota", "deploy", "f", "--version", "1", "--group", "g"}, "ota_deploy g", false, false},
        RouteCase{{"ota", "status", "d1"}, "ota_status d1", false, false},
        RouteCase{{"ota", "list"}, "ota_deployments", false, false},
        RouteCase{{"ota", "devices"}, "ota_devices", false, false},
        RouteCase{{"diagnose"}, "diagnose", false, false}, RouteCase{{"fleet"}, "fleet", false, false},
        RouteCase{{"install-deps"}, "install_deps", false, false},
        RouteCase{{"mcp"}, "serve 127.0.0.1:3010", true, true},
        RouteCase{{"mcp", "--host", "0.0.0.0", "--port", "4000"}, "serve 0.0.0.0:4000", true, true},
        RouteCase{{"mcp", "stop"}, "mcp_stop", true, true},
        RouteCase{{"mcp", "--port", "3011", "restart"}, "mcp_restart 127.0.0.1:3011", true, true},
        RouteCase{{"mcp", "logs"}, "mcp_logs", true, true},
        RouteCase{{"auth"}, "login - - -", false, false},
        RouteCase{{"auth", "login", "--server", "s"}, "login - - s", false, false},
        RouteCase{{"auth", "logout", "--server", "s"}, "logout s", false, false},
        RouteCase{{"deauth", "--server", "s"}, "logout s", false, false},
        RouteCase{{"auth", "status"}, "auth_status", false, false}, RouteCase{{"repair"}, "repair", false, false},
        RouteCase{{"provision", "batch", "--project", "p"}, "provision p", false, false},
        RouteCase{{"agent", "hi"}, "agent hi", false, false},
        RouteCase{{"pi", "probe"}, "pi_probe", false, false},
        RouteCase{{"policy"}, "policy show", false, false},
        RouteCase{{"policy", "clear", "--yes"}, "policy clear", false, false},
        RouteCase{{"debug", "--elf", "a.elf", "--board", "esp32", "--interface", "ftdi.cfg"},
                  "debug_repl a.elf esp32 ftdi.cfg", false, false},
        RouteCase{{"debug", "--elf", "a.elf", "start"}, "debug_repl - - -", false, false},
        RouteCase{{"debug", "--elf", "a.elf", "start", "--interface", "i"}, "debug_repl - - i", false, false},
        RouteCase{{"debug", "check", "--board", "b"}, "debug_check b", false, false},
        RouteCase{{"update"}, "update", false, true},
        RouteCase{{"update", "--check"}, "update check", false, true}));

TEST(Dispatch, ConnectAnswersItselfAndRunsTheHooks) {
  Bench bench;
  EXPECT_EQ(bench.run({"connect"}), 0);
  EXPECT_EQ(bench.out.str(), "zav connect is not implemented yet — see docs/ROADMAP.md\n");
  EXPECT_EQ(bench.log, (std::vector<std::string>{"nudge act", "update_check act"}));
}

TEST(Dispatch, TestEndsWithTwoAndNoHooks) {
  Bench bench;
  EXPECT_EQ(bench.run({"test"}), 2);
  EXPECT_EQ(bench.err.str(), "`zav test` is a development-only command and isn't available in this binary.\n");
  EXPECT_EQ(bench.out.str(), "");
  EXPECT_TRUE(bench.log.empty());
}

TEST(Dispatch, HandlerErrorPrintsOnlyTheOutermostMessageAfterTheHooks) {
  Bench bench;
  bench.outcome = Error("Permission denied (os error 13)").with_context("could not write /x/config.json");
  // The hooks note how much of standard error existed when they ran.
  AfterCommandHooks hooks{[&](bool) { bench.log.push_back("nudge saw " + bench.err.str()); },
                          [&](bool) { bench.log.push_back("update_check saw " + bench.err.str()); }};
  Result<Cli, ParserExit> parsed = parse_cli({"zav", "doctor"});
  ASSERT_TRUE(parsed.ok());
  int status = dispatch_command(*parsed, bench.handlers(), hooks, bench.out, bench.err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bench.log, (std::vector<std::string>{"doctor", "nudge saw ", "update_check saw "}));
  EXPECT_EQ(bench.err.str(), "error: could not write /x/config.json\n");
}

TEST(Dispatch, McpErrorStillSkipsBothHooksButIsReported) {
  Bench bench;
  bench.outcome = Error("address in use");
  EXPECT_EQ(bench.run({"mcp"}), 1);
  EXPECT_EQ(bench.log, (std::vector<std::string>{"serve 127.0.0.1:3010", "nudge skip", "update_check skip"}));
  EXPECT_EQ(bench.err.str(), "error: address in use\n");
}

TEST(Dispatch, HandlerThatEndsTheProcessSkipsHooksAndErrorLine) {
  for (int code : {0, 1, 2, 7}) {
    Bench bench;
    bench.outcome = CommandOutcome::exit_process(code);
    EXPECT_EQ(bench.run({"update", "--check"}), code);
    EXPECT_EQ(bench.log, (std::vector<std::string>{"update check"}));
    EXPECT_EQ(bench.err.str(), "");
  }
}

}  // namespace
}  // namespace zav
