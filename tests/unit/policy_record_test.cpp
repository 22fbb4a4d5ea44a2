// Reading tool results into bench states, the observations added to the graph,
// and the hint text.
#include "tools/policy/policy_record.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_snapshot.h"
#include "config/policy_switch.h"
#include "mcp_server/adapters/policy_words.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/policy/policy_saved_graph.h"

namespace zav::tools {
namespace {

// Reads a captured serial log from the esp32_crashes fixture folder, so a read can be classified
// from real crash output.
std::string fixture(const std::string& name) {
  return test::read_file(test::fixtures_dir() / "esp32_crashes" / name);
}

// One row of the transition table: the tool called, the bench state before, the tool's raw result
// text, and the state and success flag that reading that text must give.
struct TransitionCase {
  const char* name;
  std::string tool;
  NodeDims before;
  std::string text;
  NodeDims after;
  bool success;
};

// Text results fail only when they start with exactly "ERROR", or when one leading "warning:" line
// (LF or CRLF) comes first; case, leading blanks and a second warning line all make it a success.
// JSON counts only as a single top-level object: "ok" must be boolean true, any "error" but false
// fails, a later duplicate member wins, and arrays, broken or trailing text, or nesting past 64
// levels fall back to plain text.
TEST(StateAfter, ToolResultsMoveTheBenchState) {
  const NodeDims healthy{"esp32dev", "none"};
  const NodeDims watchdog{"esp32dev", "crash:watchdog"};
  const NodeDims compile_failed{"esp32dev", "compile:fail"};
  TransitionCase cases[] = {
      {"no boards", "list_devices", healthy, R"({"devices":[]})", {"none", "none"}, true},
      {"first board", "list_devices", watchdog, R"({"devices":[{"board":"uno"},{"board":"x"}]})",
       {"uno", "crash:watchdog"}, true},
      {"plain list answer", "list_devices", healthy, "ERROR: no ports", healthy, false},
      {"failed flash", "flash", healthy, "ERROR: upload failed", {"esp32dev", "flash:fail"}, false},
      {"flash repairs anything", "flash", watchdog, "OK: flashed", healthy, true},
      {"warning line then OK", "flash", compile_failed, "warning: stale sdk\r\nOK: flashed", healthy, true},
      {"warning line then ERROR", "flash", healthy, "warning: x\nERROR: y", {"esp32dev", "flash:fail"}, false},
      {"two warnings count as success", "serial_read", watchdog, "warning: a\nwarning: b\nERROR", healthy, true},
      {"lone warning line", "flash", watchdog, "warning: only", healthy, true},
      {"Error is not ERROR", "flash", watchdog, "Error: upload failed", healthy, true},
      {"blank before ERROR", "flash", watchdog, " ERROR: x", healthy, true},
      {"compile while crashed", "compile", watchdog, R"({"ok":true})", watchdog, true},
      {"compile repairs compile:fail", "compile", compile_failed, R"({"ok":true})", healthy, true},
      {"compile fails", "compile", watchdog, R"({"ok":false})", {"esp32dev", "compile:fail"}, false},
      {"ok as a string is a failure", "compile", healthy, R"({"ok":"true"})", {"esp32dev", "compile:fail"}, false},
      {"brownout read", "serial_read", healthy, fixture("brownout.log"), {"esp32dev", "crash:brownout"}, true},
      {"clean read after a crash", "serial_read", watchdog, "boot ok\nloop 1\n", healthy, true},
      {"clean read after compile:fail", "serial_read", compile_failed, "boot ok\n", compile_failed, true},
      {"blank read", "serial_read", watchdog, " \n\t", watchdog, true},
      {"failed read is not classified", "serial_read", healthy, "warning: w\nERROR: port gone\n" + fixture("brownout.log"),
       healthy, false},
      {"diagnose not ok", "diagnose", healthy, R"({"ok":false,"crash_class":"brownout"})", healthy, false},
      {"diagnose names the class", "diagnose", healthy, R"({"ok":true,"crash_class":"stack_overflow"})",
       {"esp32dev", "crash:stack_overflow"}, true},
      {"same board", "get_device_info", healthy, R"({"board":"esp32dev","port":"/dev/ttyUSB0"})", healthy, true},
      {"device info error", "get_device_info", healthy, R"({"error":"no board","board":"uno"})", healthy, false},
      {"error false is no error", "get_device_info", healthy, R"({"error":false,"board":"uno"})",
       {"uno", "none"}, true},
      {"broken JSON is plain text", "compile", healthy, R"({"ok":false)", healthy, true},
      {"a JSON array is plain text", "compile", compile_failed, R"([{"ok":false}])", healthy, true},
      {"error number", "serial_write", healthy, R"({"error":3})", healthy, false},
      {"nested to the limit is JSON", "compile", healthy,
       R"({"ok":false,"x":)" + std::string(63, '[') + std::string(63, ']') + "}", {"esp32dev", "compile:fail"}, false},
      {"nested past the limit is plain text", "compile", healthy,
       R"({"ok":false,"x":)" + std::string(64, '[') + std::string(64, ']') + "}", healthy, true},
      {"a later member replaces an earlier one", "compile", healthy, R"({"ok":true,"ok":false})",
       {"esp32dev", "compile:fail"}, false},
      {"an empty error array is an error", "serial_write", healthy, R"({"error":[]})", healthy, false},
      {"an empty error object is an error", "serial_write", healthy, R"({"error":{}})", healthy, false},
      {"members below the top are not the result's", "compile", compile_failed, R"({"x":{"ok":false,"error":"e"}})",
       healthy, true},
      {"the first device's last board", "list_devices", healthy,
       R"({"devices":[{"x":[{"board":"no"}],"board":"uno","board":"esp32"},{"board":"mega"}],"n":[1,[2]]})",
       {"esp32", "none"}, true},
      {"a first device that is no object", "list_devices", healthy, R"({"devices":[7,{"board":"uno"}]})",
       {"none", "none"}, true},
      {"a board below the first device", "list_devices", healthy, R"({"devices":[{"y":{"board":"deep"}}]})",
       {"none", "none"}, true},
      {"a later devices member replaces an earlier one", "list_devices", healthy,
       R"({"devices":[{"board":"uno"}],"devices":[]})", {"none", "none"}, true},
      {"text after the object is plain text", "compile", healthy, R"({"ok":false} {})", healthy, true},
  };
  // The outcome is read once and then checked twice: once for the state it leads to, once for its
  // success flag; SCOPED_TRACE names the failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text can read differently per tool, so the tool name goes into reading the outcome
    // as well as into the transition.
    CallOutcome outcome = read_call_outcome(c.tool, c.text);
    EXPECT_EQ(state_after(c.before, c.tool, outcome), c.after);
    EXPECT_EQ(outcome.success, c.success);
  }
}

// By these cases, a successful call that leaves the state unchanged is dropped unless its tool is
// one of the five repair tools; a failure, or any change of state, is kept.
TEST(WorthStoring, SuccessfulCallsThatChangeNothingAreDroppedSaveRepairs) {
  NodeDims s{"esp32dev", "none"};
  EXPECT_FALSE(worth_storing({s, s, "get_device_info", true, 5}));
  EXPECT_TRUE(worth_storing({s, s, "get_device_info", false, 5}));
  for (const char* tool : {"flash", "compile", "ota_deploy", "reset_device", "serial_write"})
    EXPECT_TRUE(worth_storing({s, s, tool, true, 5})) << tool;
  EXPECT_TRUE(worth_storing({s, {"esp32dev", "crash:x"}, "serial_read", true, 5}));
}

// Adds a call to the graph as the saver does.
void apply(SavedPolicyGraph& saved, const Observation& o) {
  // The graph is keyed by bench_state_key of each side, so equal dimensions always land on the
  // same node.
  saved.apply(o, bench_state_key(o.before), bench_state_key(o.after));
}

// Traced: the first a→a call counts a twice (as before and as after). Then a→b adds one to each,
// and a→a adds two more, giving 5 and 1. Edges with the same from, action and to merge: count 2,
// success 0, wall 700+500=1200. Edges keep the order they were first seen in.
TEST(ApplyObservation, VisitsAndEdgeCounts) {
  SavedPolicyGraph saved;
  NodeDims a{"esp32dev", "flash:fail"}, b{"esp32dev", "none"};
  apply(saved, {a, a, "flash", false, 700});
  const Graph& g = saved.graph();
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes.at(bench_state_key(a)).visits, 2u);
  EXPECT_EQ(g.nodes.at(bench_state_key(a)).summary, "device=esp32dev fault=flash:fail");
  apply(saved, {a, b, "flash", true, 300});
  apply(saved, {a, a, "flash", false, 500});
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0], (Edge{bench_state_key(a), "flash", bench_state_key(a), 2, 0, 1200}));
  EXPECT_EQ(g.edges[1], (Edge{bench_state_key(a), "flash", bench_state_key(b), 1, 1, 300}));
  EXPECT_EQ(g.nodes.at(bench_state_key(a)).visits, 5u);
  EXPECT_EQ(g.nodes.at(bench_state_key(b)).visits, 1u);
}

// Milliseconds become seconds rounded half to even: 500→0, 1500→2, 2500→2, 3500→4. Anything past
// the half rounds up, so 2501→3 and 1234567 (1234.567 s)→1235.
TEST(WholeSecondsText, RoundsHalfToEven) {
  std::pair<double, const char*> cases[] = {{0, "0"},        {499, "0"},    {500, "0"},    {1500, "2"},
                                            {2500, "2"},     {3500, "4"},   {2501, "3"},   {40, "0"},
                                            {2000, "2"},     {4500, "4"},   {5500, "6"},   {1234567, "1235"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(mcp::whole_seconds_text(ms), text) << ms;
}

// Steps are numbered from 1 with a two-space indent; a tool with no description, like gdb_command
// here, repeats its own name after the dash.
TEST(FormatPolicySteps, NumberedWithDescriptions) {
  std::vector<PolicyStep> steps{{"serial_read", "x", 1, 1}, {"flash", "y", 1, 1}, {"gdb_command", "z", 1, 1}};
  EXPECT_EQ(mcp::format_policy_steps(steps),
            (std::vector<std::string>{"  1. serial_read — capture serial output to check the device behavior",
                                      "  2. flash — compile and upload the (fixed) sketch to the board",
                                      "  3. gdb_command — gdb_command"}));
}

// Two identical runs give a crashed→flash:fail→healthy path with support 2. The third argument is
// the support needed: 3 gives no hint, and so does a start that is already healthy or a failed
// search. The expected 1000+1500=2500 ms rounds half to even to "~2s".
TEST(RepairHint, TheLearnedProcedureOnceSupportedEnough) {
  NodeDims crashed{"esp32dev", "crash:watchdog"}, flashed{"esp32dev", "flash:fail"}, healthy{"esp32dev", "none"};
  SavedPolicyGraph saved;
  for (int i = 0; i < 2; ++i) {
    apply(saved, {crashed, flashed, "serial_read", true, 1000});
    apply(saved, {flashed, healthy, "flash", true, 1500});
  }
  // Searches the saved graph from the given state's key, as the hint path does.
  auto plan_from = [&](const NodeDims& state) { return find_policy_path(saved.graph(), bench_state_key(state)); };
  EXPECT_FALSE(mcp::repair_hint(crashed, plan_from(crashed), 3).has_value()) << "seen twice, three needed";
  EXPECT_FALSE(mcp::repair_hint(healthy, plan_from(healthy), 0).has_value());
  EXPECT_FALSE(mcp::repair_hint(crashed, PolicyPlan{}, 0).has_value()) << "a failed search";
  auto hint = mcp::repair_hint(crashed, plan_from(crashed), 2);
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(*hint,
            "[zav policy] Learned repair procedure for this bench state (device=esp32dev fault=crash:watchdog), "
            "observed to fix it in 2 prior run(s) (~2s expected):\n"
            "  1. serial_read — capture serial output to check the device behavior\n"
            "  2. flash — compile and upload the (fixed) sketch to the board\n"
            "Follow it as your plan; you still fill in the specifics (which sketch/fix). Deviate only if you find "
            "concrete evidence a step is wrong.");
}

// Points the configuration folder at a fresh temporary folder and removes ZAV_POLICY, so each test
// starts with no config file and no environment override.
class PolicySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", dir.path().string());
    env.unset("ZAV_POLICY");
  }
  // The board is set to "uno" so that a configuration that loaded shows up in initial_bench_state.
  void write_config(bool enabled, uint64_t min_support) {
    Config c = default_config();
    c.policy.enabled = enabled;
    c.policy.min_support = min_support;
    c.default_device.board = "uno";
    ASSERT_TRUE(save_config(c).ok());
  }
  test::TempDir dir;
  test::ScopedEnv env;
};

// Sequence: with no file, recording is on, min_support is 3 and the state is none/none. A padded "
// OFF " turns it off. A saved disabled config keeps it off even with ZAV_POLICY=yes, and supplies
// support 0 and board uno. An unparsable file falls back to the defaults, and recording comes back
// on.
TEST_F(PolicySettings, SwitchAndSupportFromEnvironmentAndConfiguration) {
  EXPECT_TRUE(policy_recording_on());
  EXPECT_EQ(take_config_snapshot().config.policy.min_support, 3u);
  EXPECT_EQ(initial_bench_state(take_config_snapshot()), (NodeDims{"none", "none"}));
  env.set("ZAV_POLICY", "  OFF ");
  EXPECT_FALSE(policy_recording_on());
  write_config(false, 0);
  env.set("ZAV_POLICY", "yes");
  EXPECT_FALSE(policy_recording_on()) << "the environment cannot turn it on against the configuration";
  EXPECT_EQ(take_config_snapshot().config.policy.min_support, 0u);
  EXPECT_EQ(initial_bench_state(take_config_snapshot()), (NodeDims{"uno", "none"}));
  test::write_file(dir.path() / "config.json", "{not json");
  EXPECT_TRUE(policy_recording_on());
  EXPECT_EQ(take_config_snapshot().config.policy.min_support, 3u);
  EXPECT_EQ(initial_bench_state(take_config_snapshot()), (NodeDims{"none", "none"}));
}

}  // namespace
}  // namespace zav::tools
