// zav doctor and zav status end to end: the real binary with fake tools on
// PATH (present, missing, hanging), with and without a configuration, a real
// `zav mcp` child running or not, signed in or not.

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.h"

#include "support/fake_tools.h"
#include "support/init_bench.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

// Every fake tool install_all puts in the bench's bin folder; the doctor checks platformio,
// arduino-cli and esptool, and python is installed alongside them.
const char* kAllFakes[] = {"pio", "arduino-cli", "esptool.py", "python"};

// bench and port are members, so they are set up before SetUp runs; the port is therefore chosen
// before keep_to_own_tools gets it and is shared with the server child and the expected URLs.
class DoctorStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_to_own_tools(bench, port);
    std::filesystem::create_directories(bench.bin());
  }

  void install_all() { install_fake_tools(bench, {std::begin(kAllFakes), std::end(kAllFakes)}); }

  // Waits up to 30 s for the port to accept connections. A failed ASSERT here returns only from
  // this helper, so a test that goes on after it sees the server as down.
  void start_server() {
    std::vector<std::string> argv{zav_binary().string(), "mcp", "--port", std::to_string(port)};
    server = std::make_unique<ServerChild>(argv, bench.env, bench.root());
    ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(30))) << server->stderr_text();
  }

  // A complete configuration with the given members changed.
  void write_config(const nlohmann::json& patch = nlohmann::json::object()) {
    // Starts from the rendered default configuration and applies patch with merge_patch: nested
    // objects merge member by member and a null value removes a member, so each test states only
    // its differences.
    nlohmann::json config = nlohmann::json::parse(render_config(default_config()));
    config.merge_patch(patch);
    write_file(bench.config_file(), config.dump());
  }

  // The URL names port 3010, not the fixture's port, and the working-bench test still expects this
  // check to pass, so the check does not compare the URL with the running server.
  void register_in_claude_desktop() {
    write_file(bench.home() / ".claude" / "claude_desktop_config.json",
               R"({"mcpServers": {"zav": {"url": "http://127.0.0.1:3010/mcp"}}})");
  }

  // The text must end a line but may begin mid-line, so a tail such as the esptool version and
  // path matches without the line's start.
  static bool has_line(const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos;
  }

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::unique_ptr<ServerChild> server;
};

// Each item that fails on an empty bench is made to pass here: all tools, a config holding both
// tokens, a synced library meta file, the desktop registration and a live server. The only check
// on failures is that no ✗ appears anywhere.
TEST_F(DoctorStatus, AWorkingBenchPassesEveryFailingCheck) {
  install_all();
  write_config({{"diagnosis", {{"access_token", "a"}, {"refresh_token", "r"}}}});
  register_in_claude_desktop();
  // The version and synced_at values in this meta file reappear in the library check line below.
  write_file(bench.home() / "Arduino" / "libraries" / "zav" / ".zav_sync_meta",
             "version=0.3.0\nsynced_at=2026-12-01T10:00:00Z\n");
  start_server();

  ProcessResult r = bench.run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // rfind with position 0 tests that the output begins with this line; platformio is the backend
  // whenever ZAV_BUILD_BACKEND is unset.
  EXPECT_EQ(r.out.rfind("  build backend: platformio\n", 0), 0u) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ PlatformIO Core, version 6.1.15")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ arduino-cli  Version: 0.35.3 Commit: 95cfd654 Date: 2024-02-19T13:24:24Z  (" +
                                  (bench.bin() / "arduino-cli").string() + ")"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "4.7.0  (" + (bench.bin() / "esptool.py").string() + ")")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ Config found at " + bench.config_file().string())) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ zav lib 0.3.0 synced 2026-12-01T10:00:00Z")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ Signed in to the zav platform")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ MCP server running on http://127.0.0.1:" + std::to_string(port) + "/mcp")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ Claude Desktop config OK  (" +
                                  (bench.home() / ".claude" / "claude_desktop_config.json").string() + ")"))
      << r.out;
  // Only the ✓ prefix of the update line is fixed; the rest is not checked.
  EXPECT_NE(r.out.find("  ✓ Update: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("✗"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  ProcessResult s = bench.run({"status"});
  EXPECT_EQ(s.status, 0) << s.err;
  // status uses its own layout, with padded labels and " : ", and starts with the backend line
  // too.
  EXPECT_EQ(s.out.rfind("  build backend : platformio\n", 0), 0u) << s.out;
  EXPECT_TRUE(has_line(s.out, "  mcp server    : up    (http://127.0.0.1:" + std::to_string(port) + "/mcp)")) << s.out;
  EXPECT_TRUE(has_line(s.out, "  auth          : signed in")) << s.out;
  EXPECT_TRUE(has_line(s.out, "  last build    : none yet")) << s.out;
}

TEST_F(DoctorStatus, AnEmptyBenchFailsWithHintsAndExitCodeOne) {
  ProcessResult r = bench.run({"doctor"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");  // the process ends itself: no "error: " line
  // These fragments fix which items fail (✗: the active backend, the config, the server), which
  // only warn (⚠: optional tools, the library, the desktop config), and that signed-out local mode
  // counts as ✓.
  for (const char* line : {
           "  ✗ platformio not found  (the active build backend)\n    → Run: zav install-deps\n",
           "  ⚠  arduino-cli not found  (optional — PlatformIO backend is active)\n    → Install from https://",
           "  ⚠  esptool not found on PATH  (optional — bundled inside PlatformIO)\n"
           "    → No action needed under the PlatformIO backend\n",
           "  ✗ Config not found\n    → Run: zav init\n",
           "  ⚠  zav Arduino library not synced\n    → Run `zav install-deps` (or `zav init`)\n",
           "  ✓ Local mode (default) — cloud features off (`zav auth login` enables)\n",
           "  ✗ MCP server not running\n    → Run `zav mcp` (or re-run `zav init`) to start it\n",
           "  ⚠  Claude Desktop config not found (fine if you use the Claude Code CLI)\n"
           "    → Run `zav init` to register, or add zav to Claude manually\n",
           "  ✓ Update: dev · v",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;

  // status only reports, so it exits 0 on the same bench where doctor failed.
  ProcessResult s = bench.run({"status"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(has_line(s.out, "  mcp server    : down  (run `zav mcp` to start)")) << s.out;
  EXPECT_TRUE(has_line(s.out, "  auth          : local mode (default; `zav auth login` enables cloud)")) << s.out;
  EXPECT_TRUE(has_line(s.out, "  last build    : none yet")) << s.out;
}

// Under the arduino backend the severities swap: arduino-cli and esptool become ✗ with install
// hints, and pio, which is present, still passes. Once pio is removed it drops to a ⚠ rather than
// a failure.
TEST_F(DoctorStatus, UnderArduinoTheMissingArduinoToolsFailAndPlatformioOnlyWarns) {
  bench.env["ZAV_BUILD_BACKEND"] = "arduino";
  install_fake_tools(bench, {"pio"});
  ProcessResult r = bench.run({"doctor"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind("  build backend: arduino\n", 0), 0u) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ PlatformIO Core, version 6.1.15")) << r.out;
  EXPECT_NE(r.out.find("  ✗ arduino-cli not found\n    → Install from https://"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ✗ esptool not found\n    → Run: pip install esptool\n"), std::string::npos) << r.out;

  std::filesystem::remove(bench.bin() / "pio");
  ProcessResult w = bench.run({"doctor"});
  EXPECT_NE(w.out.find("  ⚠  platformio not found  (optional — arduino backend is active)\n"
                       "    → Run `zav install-deps` to enable the board-universal PlatformIO backend\n"),
            std::string::npos)
      << w.out;
}

TEST_F(DoctorStatus, HangingToolsAreCutOffAtTheProbeLimit) {
  install_all();
  bench.env["ZAV_PROBE_TIME_LIMIT_SECS"] = "1";
  // Each probe sleeps 600 s, far past the 1 s limit, so every probe must be cut off and reported
  // as not found well within 120 s. esptool.version has two entries, so a second esptool probe in
  // the run hangs too.
  set_fake_scenario(bench, R"({"pio.version": [{"sleep": 600, "code": 0}],
                               "arduino.version": [{"sleep": 600, "code": 0}],
                               "arduino.config": [{"sleep": 600, "code": 0}],
                               "esptool.version": [{"sleep": 600, "code": 0}, {"sleep": 600, "code": 0}]})");
  ProcessResult r = bench.run({"doctor"}, "", std::chrono::seconds(120));
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✗ platformio not found  (the active build backend)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ⚠  arduino-cli not found  (optional — PlatformIO backend is active)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ⚠  esptool not found on PATH  (optional — bundled inside PlatformIO)")) << r.out;
  // The hung tools were ended with the probe, not left behind. On a busy
  // machine the probe may end pio before it has even written its pid, and a
  // killed process may take a moment to be scheduled to die: it must be gone
  // well within the 600 s it would otherwise sleep.
  std::filesystem::path pid_file = fake_dir(bench) / "state" / "pio.version.pid";
  if (std::filesystem::exists(pid_file)) {
    std::string pid = read_file(pid_file);
    // An empty pid file gives an empty stat text, which running() treats as not running.
    auto stat_of = [&] { return pid.empty() ? std::string() : read_file("/proc/" + pid + "/stat"); };
    // The state letter sits two characters after the last ')', and searching for the last one
    // skips any parentheses in the command name. A zombie (Z) has already exited, so it counts as
    // gone.
    auto running = [](const std::string& stat) {
      size_t close = stat.rfind(')');
      return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    // Polls every 50 ms for up to 30 s.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running(stat_of()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running(stat_of())) << "the hung pio is still running: " << stat_of();
  }
}

// The two entries serve the two doctor runs in order. Whitespace-only output with exit 0 counts as
// not found, while a real version line with exit code 3 is accepted, so the text decides and the
// status does not.
TEST_F(DoctorStatus, ArduinoCliAnswersAreTakenWhateverTheExitCode) {
  install_fake_tools(bench, {"arduino-cli"});
  set_fake_scenario(bench, R"({"arduino.version": [{"stdout": " \n\t\n", "code": 0},
                                                   {"stdout": "arduino-cli  Version: 9.9.9\n", "code": 3}]})");
  ProcessResult blank = bench.run({"doctor"});
  EXPECT_TRUE(has_line(blank.out, "  ⚠  arduino-cli not found  (optional — PlatformIO backend is active)")) << blank.out;
  ProcessResult erring = bench.run({"doctor"});
  EXPECT_TRUE(has_line(erring.out, "  ✓ arduino-cli  Version: 9.9.9  (" + (bench.bin() / "arduino-cli").string() + ")"))
      << erring.out;
}

// An unparsable config is ✗ with the parser's message and a hint naming the file; its tokens
// cannot be read, so both commands fall back to local mode.
TEST_F(DoctorStatus, AnUnreadableConfigFailsAndCountsAsNotSignedIn) {
  install_all();
  write_file(bench.config_file(), "{ not json");
  ProcessResult r = bench.run({"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  ✗ Config unreadable: Could not parse config: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    → Fix or delete " + bench.config_file().string() + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(has_line(r.out, "  ✓ Local mode (default) — cloud features off (`zav auth login` enables)")) << r.out;

  ProcessResult s = bench.run({"status"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(has_line(s.out, "  auth          : local mode (default; `zav auth login` enables cloud)")) << s.out;
  EXPECT_TRUE(has_line(s.out, "  last build    : none yet")) << s.out;
}

TEST_F(DoctorStatus, OfflineModeAndTheLastBuild) {
  // A built_at of 1 lies far enough in the past that the age is printed in days; only the "d ago)"
  // suffix is checked because the day count grows with the clock.
  write_config({{"offline", true}, {"last_build", {{"path", "/w/firmware.hex"}, {"kind", "hex"}, {"built_at", 1}}}});
  ProcessResult r = bench.run({"doctor"});
  EXPECT_TRUE(has_line(r.out, "  ✓ Offline mode — cloud features off (`zav auth login` re-enables)")) << r.out;

  ProcessResult s = bench.run({"status"});
  EXPECT_TRUE(has_line(s.out, "  auth          : offline (local mode)")) << s.out;
  EXPECT_NE(s.out.find("  last build    : /w/firmware.hex (hex, "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("d ago)\n"), std::string::npos) << s.out;
}

// One bench that passes with the server up and fails once the child has ended, so here the server
// check alone decides between exit 0 and 1.
TEST_F(DoctorStatus, AStoppedServerFailsAnOtherwiseHealthyBench) {
  install_all();
  write_config();
  register_in_claude_desktop();
  start_server();
  ProcessResult up = bench.run({"doctor"});
  EXPECT_EQ(up.status, 0) << up.out;
  server.reset();  // ends the server child
  ProcessResult down = bench.run({"doctor"});
  EXPECT_EQ(down.status, 1) << down.out;
  EXPECT_TRUE(has_line(down.out, "  ✗ MCP server not running")) << down.out;
}

}  // namespace
}  // namespace zav::test
