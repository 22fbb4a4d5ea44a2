// The fourteen debug tools through a real `zav mcp` over HTTP on loopback,
// against the emulated STM32 behind a stand-in OpenOCD and a real GDB.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/emulated_stm32.h"
#include "support/mcp_session.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The exact text that every tool needing a held session returns while none is held.
const std::string kNoSession = "ERROR: no active debug session — call debug_start first";

class McpDebugTools : public ::testing::Test {
 protected:
  void SetUp() override {
    elf = build_stm32_firmware(bench.root() / "fw");
    fs::create_symlink(openocd_standin(), bench.bin() / "openocd");
    fs::create_symlink(multiarch_gdb(), bench.bin() / "arm-none-eabi-gdb");
    bench.env["ZAV_GDB_PORT"] = std::to_string(free_loopback_port());
    bench.env["STANDIN_FIRMWARE"] = elf.string();
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_POLICY"] = "0";
    // A fatal failure here stops SetUp, so the test body does not run against a server that never
    // came up.
    ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(2)));
  }
  void TearDown() override {
    // debug_stop succeeds with no session held too, so it can run after every test.
    mcp.call_text("debug_stop", json::object());
    EXPECT_TRUE(no_process_mentions(bench.root().string()));
  }
  std::string call(const std::string& tool, const json& arguments = json::object()) {
    return mcp.call_text(tool, arguments);
  }
  json call_json(const std::string& tool, const json& arguments = json::object()) {
    std::string text = call(tool, arguments);
    // Parsing is done without exceptions: a non-JSON reply becomes a discarded value and a failed
    // expectation instead of a throw.
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << tool << ": " << text;
    // Re-dumping gives back the same text only for compact output with object keys in ascending
    // order, which is how nlohmann::json dumps by default.
    EXPECT_EQ(value.dump(), text) << "compact, keys ascending";
    return value;
  }
  json start_args() const { return {{"elf", elf.string()}, {"board", "nucleo_f405rg"}}; }

  ZavBench bench;
  fs::path elf;
  McpSession mcp;
};

// Without a session, tools answer kNoSession before they look at their arguments, so even an
// invalid step kind gets the no-session answer.
TEST_F(McpDebugTools, EmptySlotAnswers) {
  for (const char* tool : {"get_call_stack", "get_registers", "pause_execution", "continue_execution"})
    EXPECT_EQ(call(tool), kNoSession) << tool;
  EXPECT_EQ(call("get_variables", {{"frame", 1}}), kNoSession);
  EXPECT_EQ(call("evaluate", {{"expression", "x"}}), kNoSession);
  EXPECT_EQ(call("step", {{"kind", "sideways"}}), kNoSession);
  EXPECT_EQ(call("gdb_command", {{"command", "info frame"}}), kNoSession);
  // get_session_info answers even with the slot empty.
  EXPECT_EQ(call("get_session_info"), R"({"active":false,"halted":false})");
  EXPECT_EQ(call("debug_stop"), "OK: no active debug session");
  EXPECT_EQ(call("debug_start", {{"elf", "/no/such.elf"}, {"board", "nucleo_f405rg"}}), "ERROR: ELF not found: /no/such.elf");
}

TEST_F(McpDebugTools, AWholeSession) {
  json summary = call_json("debug_start", start_args());
  EXPECT_EQ(summary["chip"], "stm32f4");
  EXPECT_EQ(summary["elf"], elf.string());
  EXPECT_EQ(summary["halted"], true);
  // active appears only in the empty-slot answer, not in the summary of a started session.
  EXPECT_FALSE(summary.contains("active"));
  EXPECT_TRUE(call("get_session_info").starts_with(R"({"chip":"stm32f4","elf":)"));

  json breakpoint = call_json("set_breakpoint", {{"location", "add_scaled"}});
  EXPECT_EQ(breakpoint["function"], "add_scaled");
  EXPECT_EQ(call("continue_execution"), R"({"state":"running"})");
  EXPECT_EQ(call("get_registers"), "ERROR: target is running — call pause_execution first");
  // The running check comes before the step kind is checked.
  EXPECT_EQ(call("step", {{"kind", "sideways"}}), "ERROR: target is running — call pause_execution first");
  // On a slow machine the pause can come before the emulated core reaches the
  // breakpoint, even inside add_scaled before its arguments are stored.
  json paused = call_json("pause_execution");
  for (int again = 0; again < 20 && paused["frame"]["address"] != breakpoint["address"]; ++again) {
    EXPECT_EQ(call("continue_execution"), R"({"state":"running"})");
    paused = call_json("pause_execution");
  }
  EXPECT_EQ(paused["frame"]["function"], "add_scaled");
  EXPECT_EQ(call_json("get_call_stack")["frames"][1]["function"], "main");
  // With no frame argument, get_variables reads frame 0, where a holds 10.
  EXPECT_EQ(call_json("get_variables")["variables"][0], json({{"name", "a"}, {"value", "10"}}));
  EXPECT_EQ(call_json("get_variables", {{"frame", 1}})["frame"], 1);
  EXPECT_EQ(call_json("expand_variable", {{"expression", "here"}})["type"], "struct point");
  EXPECT_TRUE(call_json("get_registers")["registers"].contains("pc"));
  json memory = call_json("get_memory", {{"address", "&counter"}, {"count", 4}});
  EXPECT_EQ(memory["hex"].get<std::string>().size(), 8u);
  EXPECT_EQ(call("evaluate", {{"expression", "values[3]"}}), R"({"expression":"values[3]","value":"40"})");
  // Once the target is halted, the bad step kind itself is reported.
  EXPECT_EQ(call("step", {{"kind", "sideways"}}), "ERROR: unknown step kind \"sideways\" — use over | into | out");
  EXPECT_EQ(call_json("get_variables", {{"frame", 0}})["frame"], 0);
  EXPECT_EQ(call_json("step", {{"kind", "out"}})["frame"]["function"], "main");
  // The command is trimmed before it is sent and echoed back.
  json raw = call_json("gdb_command", {{"command", " -stack-info-depth "}});
  EXPECT_EQ(raw["command"], "-stack-info-depth");
  EXPECT_TRUE(raw["result"].contains("depth"));
  EXPECT_TRUE(call_json("gdb_command", {{"command", "info frame"}})["output"].get<std::string>().find("Stack level") !=
              std::string::npos);

  EXPECT_EQ(call("debug_stop"), "OK: debug session stopped");
  // A second stop finds the slot empty.
  EXPECT_EQ(call("debug_stop"), "OK: no active debug session");
  EXPECT_TRUE(no_process_mentions(bench.root().string()));
}

TEST_F(McpDebugTools, ASecondStartReplacesTheHeldSession) {
  ASSERT_EQ(call_json("debug_start", start_args())["halted"], true);
  std::vector<int> first = processes_mentioning(bench.root().string());
  ASSERT_FALSE(first.empty());
  // A start that fails before it starts anything leaves the held session alone.
  EXPECT_EQ(call("debug_start", {{"elf", "/no/such.elf"}, {"board", "nucleo_f405rg"}}), "ERROR: ELF not found: /no/such.elf");
  EXPECT_EQ(call_json("get_session_info")["halted"], true);
  // The same pids as before the failed start: nothing was stopped and nothing was started.
  EXPECT_EQ(processes_mentioning(bench.root().string()), first);

  // A valid second start replaces the first. The new session is back at reset_handler and every
  // pid of the first one is gone.
  json second = call_json("debug_start", start_args());
  EXPECT_EQ(second["frame"]["function"], "reset_handler");
  for (int pid : first) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
  EXPECT_TRUE(call_json("get_call_stack")["frames"].is_array());
}

TEST_F(McpDebugTools, ParameterErrorsNeverReachTheSlot) {
  ASSERT_EQ(call_json("debug_start", start_args())["halted"], true);
  // A call missing its required argument gets a JSON-RPC error whose text starts with <error, and
  // the held session is left untouched.
  EXPECT_TRUE(call("expand_variable", json::object()).starts_with("<error")) << "a JSON-RPC error";
  EXPECT_EQ(call_json("get_session_info")["halted"], true);
}

}  // namespace
}  // namespace zav::test
