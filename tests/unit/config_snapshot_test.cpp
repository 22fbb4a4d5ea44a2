// The configuration snapshot: one load of config.json per command or tool
// call, the environment's back end choice settled in it.
#include "config/config_snapshot.h"

#include <gtest/gtest.h>

#include "commands/doctor.h"
#include "commands/flash.h"
#include "commands/init.h"
#include "mcp_server/adapters/bench_policy.h"
#include "mcp_server/catalogue/mcp_server.h"
#include "support/tool_sandbox.h"
#include "tools/policy/policy_file.h"

namespace zav {
namespace {
namespace fs = std::filesystem;

// One row of the back-end table: the ZAV_BUILD_BACKEND value to set (nullopt unsets it), the back
// end stored in config.json, and the kind the snapshot must settle on.
struct BackendCase {
  std::optional<std::string> env;
  std::string stored;
  BuildBackendKind expected;
};

TEST(ConfigSnapshot, TheEnvironmentChoosesTheBackEndOverTheStoredOne) {
  test::ToolSandbox sandbox;
  // Reading the rows: an unset or whitespace-only variable leaves the stored value in charge
  // ("arduino-cli" gives arduino). A set variable wins whatever is stored, matched without regard
  // to case ("Arduino" gives arduino). An unrecognised value such as "anything" gives platformio
  // even over a stored arduino.
  for (const BackendCase& c : {BackendCase{std::nullopt, "arduino-cli", BuildBackendKind::arduino},
                               BackendCase{std::nullopt, "platformio", BuildBackendKind::platformio},
                               BackendCase{" \t", "arduino", BuildBackendKind::arduino},
                               BackendCase{"Arduino", "platformio", BuildBackendKind::arduino},
                               BackendCase{"platformio", "arduino", BuildBackendKind::platformio},
                               BackendCase{"anything", "arduino", BuildBackendKind::platformio}}) {
    sandbox.set_env("ZAV_BUILD_BACKEND", c.env);
    Config config = default_config();
    config.build.backend = c.stored;
    ASSERT_TRUE(save_config(config).ok());
    ConfigSnapshot snapshot = take_config_snapshot();
    EXPECT_EQ(snapshot.backend, c.expected) << c.env.value_or("(unset)") << " / " << c.stored;
    // The environment's choice shows only in snapshot.backend; the loaded config must still equal
    // what was saved.
    EXPECT_EQ(snapshot.config, config);
  }
}

TEST(ConfigSnapshot, AnUnreadableFileGivesTheDefaults) {
  test::ToolSandbox sandbox;
  sandbox.set_env("ZAV_BUILD_BACKEND", std::nullopt);
  // Malformed JSON still counts as exactly one load, and yields default_config() with the default
  // platformio back end.
  test::write_file(sandbox.bench.config_file(), "{ not json");
  uint64_t before = config_load_count();
  ConfigSnapshot snapshot = take_config_snapshot();
  EXPECT_EQ(config_load_count() - before, 1u);
  EXPECT_EQ(snapshot.config, default_config());
  EXPECT_EQ(snapshot.backend, BuildBackendKind::platformio);
}

TEST(ConfigSnapshot, TheGdbPortFromTheEnvironment) {
  test::ToolSandbox sandbox;
  // Unset, empty, zero, out-of-range (65536) and non-numeric values all fall back to 3333.
  // Surrounding spaces are trimmed, a leading plus is accepted, and 65535 is the largest port
  // kept.
  const std::pair<std::optional<std::string>, uint16_t> cases[] = {
      {std::nullopt, 3333}, {"", 3333}, {"0", 3333}, {"65536", 3333}, {"port", 3333},
      {" 4444 ", 4444},     {"+1", 1},  {"65535", 65535},
  };
  for (const auto& [value, port] : cases) {
    sandbox.set_env("ZAV_GDB_PORT", value);
    EXPECT_EQ(take_config_snapshot().gdb_port, port) << value.value_or("(unset)");
  }
}

// A recorded call: the bench state it starts from and the support a hint needs
// come from the call's one snapshot.
TEST(ConfigSnapshot, ARecordedToolCallLoadsTheConfigurationOnce) {
  test::ToolSandbox sandbox;
  sandbox.set_env("ZAV_POLICY", std::nullopt);
  Config config = default_config();
  config.default_device.board = "uno";
  // A support of 1 lets the single seeded observation below be enough to produce a hint.
  config.policy.min_support = 1;
  ASSERT_TRUE(save_config(config).ok());
  // Two bench states on the same board, a brownout crash and a healthy one, joined by a
  // reset_device edge so the policy has a learned repair from crashed to healthy.
  const tools::NodeDims crashed{"uno", "crash:brownout"}, healthy{"uno", "none"};
  tools::Graph seeded;
  for (const auto& dims : {crashed, healthy})
    seeded.nodes[tools::bench_state_key(dims)] = tools::Node{dims, tools::state_summary(dims), 1};
  seeded.edges.push_back(
      tools::Edge{tools::bench_state_key(crashed), "reset_device", tools::bench_state_key(healthy), 1, 1, 1000});
  ASSERT_TRUE(tools::write_policy_file(tools::policy_graph_path(), seeded).ok());

  std::vector<std::string> notices;
  auto recorder = std::make_shared<mcp::GraphBenchPolicyRecorder>([&](const std::string& line) { notices.push_back(line); });
  mcp::McpServerServices services;
  services.policy = recorder;
  // With the nudge switched off, the answer holds only the diagnose text and the policy hint, so
  // the content size below is exactly 2.
  services.nudge.disabled = [](const ConfigSnapshot&) { return true; };
  mcp::McpServer server(services);
  ASSERT_TRUE(recorder->enabled());  // the switch has looked at config.json once and watches it since

  const nlohmann::json crash = {{"serial_output", "Brownout detector was triggered\n"}};
  // The count is taken after the server is built, so the recorder's first look at config.json is
  // not counted against the call.
  uint64_t before = config_load_count();
  nlohmann::json arguments = crash;  // the call takes its texts
  mcp::ToolAnswer answer = server.call_tool("diagnose", &arguments);
  EXPECT_EQ(config_load_count() - before, 1u);
  ASSERT_TRUE(answer.ok());
  const nlohmann::json& content = answer.value()["content"];
  // Item 0 is the diagnose result and item 1 is the hint matched from the brownout text to the
  // seeded crash state.
  ASSERT_EQ(content.size(), 2u) << content.dump();
  EXPECT_TRUE(content[1]["text"].get<std::string>().starts_with(
      "[zav policy] Learned repair procedure for this bench state (device=uno fault=crash:brownout), observed to "
      "fix it in 1 prior run(s)"))
      << content[1].dump();

  // A repeated call must load once again; no result is carried over between calls. Neither call
  // may push a line to the recorder's notice callback.
  before = config_load_count();
  arguments = crash;
  answer = server.call_tool("diagnose", &arguments);
  EXPECT_EQ(config_load_count() - before, 1u);
  EXPECT_TRUE(notices.empty());
}

TEST(ConfigSnapshot, ABackEndTheCommandStoresCountsUnlessTheEnvironmentChose) {
  test::ToolSandbox sandbox;
  for (const std::optional<std::string>& env : {std::optional<std::string>(), std::optional<std::string>("platformio")}) {
    sandbox.set_env("ZAV_BUILD_BACKEND", env);
    ConfigSnapshot snapshot = take_config_snapshot();
    ASSERT_EQ(snapshot.backend, BuildBackendKind::platformio);
    // The raw string, with its leading space and mixed case, is stored as given. The settled back
    // end changes to arduino only when the environment left the choice open; with platformio
    // forced, it stays platformio.
    choose_stored_backend(snapshot, " Arduino-CLI");
    EXPECT_EQ(snapshot.config.build.backend, " Arduino-CLI");
    EXPECT_EQ(snapshot.backend, env ? BuildBackendKind::platformio : BuildBackendKind::arduino);
  }
}

// The commands and tools of the bench, each reading config.json once however
// many settings it takes from it.
TEST(ConfigSnapshot, BenchCommandsAndToolsReadTheConfigurationOnce) {
  test::ToolSandbox sandbox;
  // PATH holds only the bench's bin directory, so the only tools found are the installed fakes.
  sandbox.set_env("PATH", sandbox.bench.bin().string());
  sandbox.set_env("ZAV_BUILD_BACKEND", std::nullopt);
  test::install_fake_tools(sandbox.bench, {"pio"});
  // ttyNONE is a path that is never created, so the serial and reset tools answer with "ERROR: ".
  // They must still load the configuration exactly once.
  const std::string port = (sandbox.bench.root() / "ttyNONE").string();
  test::write_file(sandbox.bench.config_file(),
                   R"({"version": "1", "default_device": {"port": ")" + port +
                       R"(", "board": "Stored", "fqbn": "esp32:esp32:esp32", "baud": 57600}})");
  mcp::McpServer server;
  // A tool's text, the call going the whole way a client's call goes.
  auto answer = [&](const std::string& tool, nlohmann::json arguments) {
    mcp::ToolAnswer called = server.call_tool(tool, &arguments);
    return called.ok() ? called.value()["content"][0]["text"].get<std::string>() : "(refused)";
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"doctor", [] { (void)run_doctor(); }},
      {"status", [] { (void)run_status(); }},
      {"init on a set-up bench", [] { (void)run_init(InitArgs{}); }},
      {"get_device_info",
       [&] {
         // Every field comes from the stored default_device. The USB ids are empty because none
         // are stored.
         EXPECT_EQ(answer("get_device_info", nlohmann::json::object()),
                   R"({"baud":57600,"board":"Stored","fqbn":"esp32:esp32:esp32","port":")" + port +
                       R"(","product_id":"","vendor_id":""})");
       }},
      {"serial_read", [&] { EXPECT_EQ(answer("serial_read", {{"duration_ms", 0}}).rfind("ERROR: ", 0), 0u); }},
      {"serial_write", [&] { EXPECT_EQ(answer("serial_write", {{"data", "x"}}).rfind("ERROR: ", 0), 0u); }},
      {"reset_device", [&] { EXPECT_EQ(answer("reset_device", nlohmann::json::object()).rfind("ERROR: ", 0), 0u); }},
  };
  // Each command or tool must cause exactly one load, however many settings it reads.
  for (const Case& c : cases) {
    uint64_t before = config_load_count();
    c.run();
    EXPECT_EQ(config_load_count() - before, 1u) << c.name;
  }
}

// A whole flash, its board, port and back end all taken from config.json.
struct FlashCase {
  std::string label;
  std::string config;  // config.json, "{port}" standing for the port file
  std::string tool;    // the fake that must have done the work
  std::string scenario;
};

// Lets gtest print a parameter by its label instead of its raw bytes.
void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.label; }

class FlashReadsTheConfigurationOnce : public ::testing::TestWithParam<FlashCase> {
 protected:
  void SetUp() override {
    sandbox.set_env("ZAV_BUILD_BACKEND", std::nullopt);
    test::install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
    test::set_fake_scenario(sandbox.bench, GetParam().scenario);
    std::string text = GetParam().config;
    // The placeholder "{port}" is 6 characters long and is replaced by the fake port file's path.
    text.replace(text.find("{port}"), 6, port.string());
    test::write_file(sandbox.bench.config_file(), text);
  }
  void expect_the_configured_flash() {
    auto calls = test::fake_calls(sandbox.bench, GetParam().tool);
    // The fake must be called exactly twice, compile then upload, so calls[1] is the upload.
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string>& upload = calls[1].args;
    // The upload must target the configured port, proving the port came from config.json.
    EXPECT_NE(std::find(upload.begin(), upload.end(), port.string()), upload.end());
  }

  // Members are initialised in declaration order, so sandbox must come first; sketch and port are
  // built from sandbox.bench.
  test::ToolSandbox sandbox;
  fs::path sketch = test::copy_sketch_fixture(sandbox.bench, "blink");
  fs::path port = test::fake_port_file(sandbox.bench);
};

TEST_P(FlashReadsTheConfigurationOnce, FromTheCommandLine) {
  uint64_t before = config_load_count();
  // Only the sketch is given, so board, port and back end must all come from the configuration.
  CommandOutcome outcome = run_flash_command(FlashArgs{sketch, std::nullopt, std::nullopt, std::nullopt, false});
  EXPECT_TRUE(outcome.ok()) << (outcome.error() ? outcome.error()->message() : "exit");
  EXPECT_EQ(config_load_count() - before, 1u);
  expect_the_configured_flash();
}

TEST_P(FlashReadsTheConfigurationOnce, FromAnMcpToolCall) {
  mcp::McpServerServices services;
  // Silencing the SDK warning and the nudge leaves the single "OK: flash complete" item compared
  // below.
  services.c_sdk_warning = [] { return std::nullopt; };
  services.nudge.disabled = [](const ConfigSnapshot&) { return true; };
  mcp::McpServer server(services);
  nlohmann::json arguments = {{"sketch", sketch.string()}};
  uint64_t before = config_load_count();
  mcp::ToolAnswer answer = server.call_tool("flash", &arguments);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["content"], nlohmann::json::parse(R"([{"type":"text","text":"OK: flash complete"}])"));
  EXPECT_EQ(config_load_count() - before, 1u);
  expect_the_configured_flash();
}

// Each case name comes from its label. The platformio case stores build.board, while the arduino
// case relies on the fqbn alone; each scenario makes that back end's compile and upload succeed.
INSTANTIATE_TEST_SUITE_P(
    Backends, FlashReadsTheConfigurationOnce,
    ::testing::Values(
        FlashCase{"platformio",
                  R"({"version": "1", "default_device": {"port": "{port}", "fqbn": "arduino:avr:uno"},
                      "build": {"backend": "platformio", "board": "uno"}})",
                  "pio", R"({"pio.compile": [{"code": 0}], "pio.upload": [{"code": 0}]})"},
        FlashCase{"arduino",
                  R"({"version": "1", "default_device": {"port": "{port}", "fqbn": "arduino:avr:uno"},
                      "build": {"backend": "arduino-cli"}})",
                  "arduino-cli", R"({"arduino.compile": [{"code": 0}], "arduino.upload": [{"code": 0}]})"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace zav
