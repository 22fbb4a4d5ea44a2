/*
 * Tests the command table and dispatch_command. It checks that each parsed command line picks a
 * row whose handler, argument and hook flags match. It also checks that dispatch runs the handler,
 * then the nudge hook, then the update-check hook, and when the error line is printed.
 * KnownHandlers turns a HandlerCall back into text by comparing its std::any handler with each
 * real handler, so routes are checked without running them. Bench supplies a logging doctor row
 * and logging hooks, to observe call order, exit status and what reaches the error stream.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/agent.h"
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
#include "commands/ota.h"
#include "commands/pi.h"
#include "commands/policy.h"
#include "commands/provision.h"
#include "commands/repair.h"
#include "commands/update.h"
#include "config/config.h"
#include "main/cli_tree.h"
#include "main/parse_cli.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

// Shows an absent optional as "-", so table rows can show which options were left unset.
std::string opt(const std::optional<std::string>& v) { return v ? *v : std::string("-"); }

// Each real handler a row may bind, and how a call of it is told in the
// tables below: the handler's own words, then what it was handed.
class KnownHandlers {
 public:
  // Each registration pairs a real handler with a way to describe its argument. Handlers that take
  // no argument get a fixed name instead.
  KnownHandlers() {
    know(run_init, [](const InitArgs& a) { return "init baud=" + std::to_string(a.baud); });
    know(run_compile_command, [](const CompileArgs& a) { return "compile " + a.file.string(); });
    know(run_flash_command, [](const FlashArgs& a) { return "flash " + a.file.string(); });
    know(run_serial_monitor, [](const MonitorArgs&) { return std::string("monitor"); });
    know(run_doctor, "doctor");
    know(run_status, "status");
    know(run_clean_command, "clean");
    know(run_ota_deploy, [](const OtaDeployArgs& a) { return "ota_deploy " + a.group; });
    know(run_ota_status, [](const OtaStatusArgs& a) { return "ota_status " + opt(a.deployment_id); });
    know(run_ota_deployments, "ota_deployments");
    know(run_ota_devices, "ota_devices");
    know(run_diagnose, [](const DiagnoseArgs&) { return std::string("diagnose"); });
    know(run_fleet, [](const FleetArgs&) { return std::string("fleet"); });
    know(run_install_deps, [](const InstallDepsArgs&) { return std::string("install_deps"); });
    know(serve_mcp_http, [](const McpArgs& a) { return "serve " + a.host + ":" + std::to_string(a.port); });
    know(run_mcp_stop, "mcp_stop");
    know(run_mcp_restart, [](const McpArgs& a) { return "mcp_restart " + a.host + ":" + std::to_string(a.port); });
    know(run_mcp_logs, [](const McpLogsArgs&) { return std::string("mcp_logs"); });
    know(run_auth_login,
         [](const AuthLoginArgs& a) { return "login " + opt(a.email) + " " + opt(a.password) + " " + opt(a.server); });
    know(run_auth_logout, [](const AuthLogoutArgs& a) { return "logout " + opt(a.server); });
    know(run_auth_status, "auth_status");
    know(run_repair, [](const RepairArgs&) { return std::string("repair"); });
    know(run_provision, [](const BatchArgs& a) { return "provision " + a.project; });
    know(run_agent, [](const AgentArgs& a) { return "agent " + a.prompt; });
    know(run_pi_probe, [](const PiProbeArgs&) { return std::string("pi_probe"); });
    know(run_policy_command, [](const PolicyArgs& a) { return std::string(a.clear ? "policy clear" : "policy show"); });
    know(run_debug_repl, [](const tools::DebugStartRequest& a) {
      return "debug_repl " + opt(a.elf) + " " + opt(a.board) + " " + opt(a.interface);
    });
    know(run_debug_check, [](const DebugCheckArgs& a) { return "debug_check " + opt(a.board); });
    know(run_update_or_diagnose, [](const UpdateArgs& a) { return std::string(a.check ? "update check" : "update"); });
  }

  // "?" for a handler none of the above is.
  std::string told(const HandlerCall& call) const {
    // Tries each matcher in registration order and returns the first that recognizes the bound
    // handler.
    for (const auto& tell : tells_)
      if (std::optional<std::string> text = tell(call)) return *text;
    return "?";
  }

 private:
  template <class A, class Describe>
  void know(CommandOutcome (*handler)(const A&), Describe describe) {
    tells_.push_back([handler, describe](const HandlerCall& call) -> std::optional<std::string> {
      // A pointer any_cast yields null unless the stored type is exactly this function-pointer
      // type. Handlers taking other argument types therefore drop out before the address compare.
      auto* bound = std::any_cast<CommandOutcome (*)(const A&)>(&call.handler);
      if (!bound || *bound != handler) return std::nullopt;
      const A* argument = std::any_cast<A>(&call.argument);
      // A matching handler holding an argument of another type reads "wrong argument", so a row
      // that builds the wrong struct fails the table.
      return argument ? describe(*argument) : "wrong argument";
    });
  }
  void know(CommandOutcome (*handler)(), std::string name) {
    tells_.push_back([handler, name](const HandlerCall& call) -> std::optional<std::string> {
      auto* bound = std::any_cast<CommandOutcome (*)()>(&call.handler);
      if (!bound || *bound != handler) return std::nullopt;
      // A no-argument handler must come with an empty std::any; any stored argument counts as a
      // mismatch.
      return call.argument.has_value() ? "wrong argument" : name;
    });
  }

  std::vector<std::function<std::optional<std::string>(const HandlerCall&)>> tells_;
};

Cli parsed(std::vector<std::string> words) {
  // parse_cli expects the program name first, as in argv.
  words.insert(words.begin(), "zav");
  Result<Cli, ParserExit> cli = parse_cli(words);
  if (!cli) {
    ADD_FAILURE() << "did not parse: " << cli.error().err;
    // On a parse failure the test is marked failed, but a default Cli is still returned, so the
    // caller goes on with an empty command.
    return {};
  }
  return *cli;
}

struct RouteCase {
  std::vector<std::string> words;
  std::string handler_call;
  AfterHooks hooks;
};

// Lets gtest name a failing parameter by the command line it was built from.
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << "zav";
  for (const auto& w : c.words) *os << " " << w;
}

class DispatchRoutes : public ::testing::TestWithParam<RouteCase> {};

// Picked, not run: the real handlers would touch the bench.
TEST_P(DispatchRoutes, TheRowPicksTheHandlerWithItsArgumentsAndHooks) {
  const RouteCase& c = GetParam();
  Cli cli = parsed(c.words);
  const CommandRow& row = zav_commands().row_for(cli);
  // call only builds the handler and its argument from the Cli; nothing is invoked.
  std::optional<HandlerCall> call = row.call(cli);
  ASSERT_TRUE(call);
  EXPECT_EQ(KnownHandlers().told(*call), c.handler_call);
  EXPECT_EQ(row.hooks, c.hooks);
}

constexpr AfterHooks kBoth = AfterHooks::run_both;

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRoutes,
    ::testing::Values(
        RouteCase{{"init"}, "init baud=9600", kBoth}, RouteCase{{"compile", "s.ino"}, "compile s.ino", kBoth},
        RouteCase{{"flash", "s.ino"}, "flash s.ino", kBoth}, RouteCase{{"monitor"}, "monitor", kBoth},
        RouteCase{{"doctor"}, "doctor", kBoth}, RouteCase{{"status"}, "status", kBoth},
        RouteCase{{"clean"}, "clean", kBoth},
        RouteCase{{"ota", "deploy", "f", "--version", "1", "--group", "g"}, "ota_deploy g", kBoth},
        RouteCase{{"ota", "status", "d1"}, "ota_status d1", kBoth},
        RouteCase{{"ota", "list"}, "ota_deployments", kBoth}, RouteCase{{"ota", "devices"}, "ota_devices", kBoth},
        RouteCase{{"diagnose"}, "diagnose", kBoth}, RouteCase{{"fleet"}, "fleet", kBoth},
        RouteCase{{"install-deps"}, "install_deps", kBoth},
        RouteCase{{"mcp"}, "serve 127.0.0.1:3010", AfterHooks::skip_both},
        RouteCase{{"mcp", "--host", "0.0.0.0", "--port", "4000"}, "serve 0.0.0.0:4000", AfterHooks::skip_both},
        RouteCase{{"mcp", "stop"}, "mcp_stop", AfterHooks::skip_both},
        RouteCase{{"mcp", "--port", "3011", "restart"}, "mcp_restart 127.0.0.1:3011", AfterHooks::skip_both},
        RouteCase{{"mcp", "logs"}, "mcp_logs", AfterHooks::skip_both}, RouteCase{{"auth"}, "login - - -", kBoth},
        RouteCase{{"auth", "login", "--server", "s"}, "login - - s", kBoth},
        RouteCase{{"auth", "logout", "--server", "s"}, "logout s", kBoth},
        RouteCase{{"deauth", "--server", "s"}, "logout s", kBoth},
        RouteCase{{"auth", "status"}, "auth_status", kBoth}, RouteCase{{"repair"}, "repair", kBoth},
        RouteCase{{"provision", "batch", "--project", "p"}, "provision p", kBoth},
        RouteCase{{"agent", "hi"}, "agent hi", kBoth}, RouteCase{{"pi", "probe"}, "pi_probe", kBoth},
        RouteCase{{"policy"}, "policy show", kBoth}, RouteCase{{"policy", "clear", "--yes"}, "policy clear", kBoth},
        RouteCase{{"debug", "--elf", "a.elf", "--board", "esp32", "--interface", "ftdi.cfg"},
                  "debug_repl a.elf esp32 ftdi.cfg", kBoth},
        RouteCase{{"debug", "--elf", "a.elf", "start"}, "debug_repl - - -", kBoth},
        RouteCase{{"debug", "--elf", "a.elf", "start", "--interface", "i"}, "debug_repl - - i", kBoth},
        RouteCase{{"debug", "check", "--board", "b"}, "debug_check b", kBoth},
        RouteCase{{"update"}, "update", AfterHooks::skip_update_check},
        RouteCase{{"update", "--check"}, "update check", AfterHooks::skip_update_check}));

// A stand-in command that logs its call and the hooks', and answers as told.
struct Bench {
  std::vector<std::string> log;  // the handler call, then hook calls, in order
  std::ostringstream out, err;
  // What the handler returns; tests replace it with an error or an exit before running.
  CommandOutcome outcome = CommandOutcome::success();

  // Builds a doctor row with the given hook flags whose handler logs and returns outcome. This
  // makes the dispatch order visible without the real doctor.
  CommandRow stand_in(AfterHooks hooks) {
    Command<DoctorCmd> command("doctor");
    command.runs([this](const DoctorCmd&, const CommandStreams&) {
      log.push_back("handler");
      return outcome;
    });
    return row(std::move(command), hooks);
  }

  // Each hook logs the flag it was handed, as skip or act, after the name of the hook.
  AfterCommandHooks hooks() {
    return {[this](bool was_mcp, LazySnapshot&) { log.push_back(std::string("nudge ") + (was_mcp ? "skip" : "act")); },
            [this](bool skip, LazySnapshot&) { log.push_back(std::string("update_check ") + (skip ? "skip" : "act")); }};
  }

  // Always parses "doctor", so the Cli matches the doctor row that stand_in builds.
  int run(AfterHooks hooks_of_row) {
    return dispatch_command(parsed({"doctor"}), stand_in(hooks_of_row), hooks(), out, err);
  }
  int run_real(std::vector<std::string> words) {
    Cli cli = parsed(std::move(words));
    // The real row for the words, but with the logging hooks in place of the real ones.
    return dispatch_command(cli, zav_commands().row_for(cli), hooks(), out, err);
  }
};

// With a success outcome the status is 0 and nothing reaches err. The hooks always follow the
// handler, nudge first; only their flags change with the row.
TEST(Dispatch, CallsTheHandlerThenBothHooksWithTheFlagsOfItsRow) {
  struct {
    AfterHooks hooks;
    std::vector<std::string> log;
  } cases[] = {
      {AfterHooks::run_both, {"handler", "nudge act", "update_check act"}},
      {AfterHooks::skip_update_check, {"handler", "nudge act", "update_check skip"}},
      {AfterHooks::skip_both, {"handler", "nudge skip", "update_check skip"}},
  };
  for (const auto& c : cases) {
    Bench bench;
    EXPECT_EQ(bench.run(c.hooks), 0);
    EXPECT_EQ(bench.log, c.log);
    EXPECT_EQ(bench.err.str(), "");
  }
}

TEST(Dispatch, ConnectAnswersItselfAndRunsTheHooks) {
  Bench bench;
  // connect answers with a fixed message and has no handler to log, yet both hooks still act.
  EXPECT_EQ(bench.run_real({"connect"}), 0);
  EXPECT_EQ(bench.out.str(), "zav connect is not implemented yet — see docs/ROADMAP.md\n");
  EXPECT_EQ(bench.log, (std::vector<std::string>{"nudge act", "update_check act"}));
}

TEST(Dispatch, TestEndsWithTwoAndNoHooks) {
  Bench bench;
  // test refuses with status 2 before any hook runs, writing only to err.
  EXPECT_EQ(bench.run_real({"test"}), 2);
  EXPECT_EQ(bench.err.str(), "`zav test` is a development-only command and isn't available in this binary.\n");
  EXPECT_EQ(bench.out.str(), "");
  EXPECT_TRUE(bench.log.empty());
}

TEST(Dispatch, HandlerErrorPrintsOnlyTheOutermostMessageAfterTheHooks) {
  Bench bench;
  // The context wraps the OS message, and only the outer context line is printed.
  bench.outcome = Error("Permission denied (os error 13)").with_context("could not write /x/config.json");
  // The hooks note how much of standard error existed when they ran.
  AfterCommandHooks hooks{[&](bool, LazySnapshot&) { bench.log.push_back("nudge saw " + bench.err.str()); },
                          [&](bool, LazySnapshot&) { bench.log.push_back("update_check saw " + bench.err.str()); }};
  int status = dispatch_command(parsed({"doctor"}), bench.stand_in(AfterHooks::run_both), hooks, bench.out, bench.err);
  EXPECT_EQ(status, 1);
  // Both hooks saw an empty err, so the error line is written after they run; the status is 1.
  EXPECT_EQ(bench.log, (std::vector<std::string>{"handler", "nudge saw ", "update_check saw "}));
  EXPECT_EQ(bench.err.str(), "error: could not write /x/config.json\n");
}

TEST(Dispatch, McpErrorStillSkipsBothHooksButIsReported) {
  Bench bench;
  bench.outcome = Error("address in use");
  // Skipping the hooks does not hide an error: the status is still 1 and the message is printed.
  EXPECT_EQ(bench.run(AfterHooks::skip_both), 1);
  EXPECT_EQ(bench.log, (std::vector<std::string>{"handler", "nudge skip", "update_check skip"}));
  EXPECT_EQ(bench.err.str(), "error: address in use\n");
}

TEST(Dispatch, HandlerThatEndsTheProcessSkipsHooksAndErrorLine) {
  for (int code : {0, 1, 2, 7}) {
    Bench bench;
    bench.outcome = CommandOutcome::exit_process(code);
    // An exit_process outcome becomes the status as given, even 0. It runs no hook and prints
    // nothing.
    EXPECT_EQ(bench.run(AfterHooks::skip_update_check), code);
    EXPECT_EQ(bench.log, (std::vector<std::string>{"handler"}));
    EXPECT_EQ(bench.err.str(), "");
  }
}

// The real hooks read config.json once between them, and only when one of
// them acts: never after `mcp`, for the nudge alone after `update`.
TEST(Dispatch, TheRealHooksReadTheConfigurationOnlyForAHookThatActs) {
  // The config dir points at a temp folder. The dispatched command is always doctor; only the
  // row's flags change, labelled by the command that owns them.
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", dir.path().string());
  env.set("ZAV_NUDGE_EVERY", "1000");  // counted, not shown
  env.set("ZAV_NO_AUTO_UPDATE", "1");  // no background update from a unit test
  struct {
    const char* command;
    AfterHooks hooks;
    uint64_t loads;
  } cases[] = {
      {"mcp", AfterHooks::skip_both, 0},
      {"update", AfterHooks::skip_update_check, 1},
      {"doctor", AfterHooks::run_both, 1},
  };
  for (const auto& c : cases) {
    Bench bench;
    const uint64_t before = config_load_count();
    EXPECT_EQ(dispatch_command(parsed({"doctor"}), bench.stand_in(c.hooks), after_command_hooks(), bench.out,
                               bench.err),
              0);
    EXPECT_EQ(config_load_count() - before, c.loads) << c.command;
    // The real hooks write nothing to the Bench log, so only the handler's entry appears.
    EXPECT_EQ(bench.log, std::vector<std::string>{"handler"});
  }
}

TEST(Dispatch, ALineWhoseDeclarationBindsNoHandlerIsRefusedBeforeAnyHook) {
  Bench bench;
  // A Command without runs() gives a row with no handler, and dispatch throws logic_error before
  // any hook is called.
  Command<DoctorCmd> bare("doctor");
  EXPECT_THROW(dispatch_command(parsed({"doctor"}), row(std::move(bare)), bench.hooks(), bench.out, bench.err),
               std::logic_error);
  EXPECT_TRUE(bench.log.empty());
}

}  // namespace
}  // namespace zav
