// zav init end to end: the real binary with fake build tools and a stand-in
// `claude` that records its arguments, on a bench with no board attached.

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_tools.h"
#include "support/init_bench.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

// Each test gets its own ZavBench, a loopback port that free_loopback_port reported free, and a
// serial port path inside the bench root. SetUp then places scripted pio and python in the bench's
// bin folder, so every test begins with both reachable unless it deletes them.
class Init : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_to_own_tools(bench, port);
    install_fake_tools(bench, {"pio", "python"});
  }

  // A stand-in `claude` that appends its arguments, one per line, to a file.
  void install_claude(int code = 0, const std::string& before = "") {
    // The body runs `before` first, so a case can write to stderr or block before anything is
    // recorded. printf '%s\n' "$@" then writes each argument on its own line, and >> appends, so
    // two calls would leave both argument lists. Last, the script exits with `code`. For example,
    // install_claude(1, "echo x >&2\n") prints x to stderr, records the arguments and exits 1.
    write_script(bench.bin() / "claude", "#!/bin/sh\n" + before + "printf '%s\\n' \"$@\" >> '" +
                                             claude_args().string() + "'\nexit " + std::to_string(code) + "\n");
  }
  std::filesystem::path claude_args() const { return bench.root() / "claude-args"; }

  // Ends the detached server that init started (its id is in mcp.pid) and
  // waits for its port to close.
  void stop_background_server() {
    // init writes this file when it starts its detached server; the assertion fails the test if no
    // server was started.
    auto pid_file = bench.state() / "mcp.pid";
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    // std::stol throws on text that is not a number, which also fails the test.
    pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // This guards the kill below: by POSIX, pid 0 would signal the whole process group and -1
    // every process the user may signal.
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // Polls up to 300 times at 100 ms, so SIGTERM gets about 30 seconds to close the port before
    // SIGKILL is sent.
    for (int i = 0; i < 300 && loopback_port_open(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (loopback_port_open(port)) kill(pid, SIGKILL);
    // Removing the pid file lets the next loop case in
    // ClaudeMissingFailingOrHangingLeavesTheManualLines start with none left over.
    std::filesystem::remove(pid_file);
  }

  // Parses the file again on every call, so it reflects the latest run. It throws if the file is
  // missing or is not JSON.
  nlohmann::json config() const { return nlohmann::json::parse(read_file(bench.config_file())); }

  static bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::string port_path = (bench.root() / "ttyFAKE0").string();
};

const char* kManual = "claude mcp add --scope user --transport http zav http://127.0.0.1:3010/mcp\n";

TEST_F(Init, APortOfNoKnownBoardIsStoredAsUnknownAndRegistered) {
  install_claude();
  std::vector<std::string> argv{zav_binary().string(), "mcp", "--port", std::to_string(port)};
  // A `zav mcp` server already listens on the fixture's port before init runs. Unlike the other
  // tests that run init with a port, this one never calls stop_background_server.
  ServerChild server(argv, bench.env, bench.root());
  ASSERT_TRUE(server.wait_until_listening(port, std::chrono::seconds(30))) << server.stderr_text();

  ProcessResult r = bench.run({"init", "--port", port_path, "--baud", "115200"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole stdout is compared exactly, so any change in wording, spacing or symbols breaks the
  // test.
  const std::string expected =
      "  Local mode (default) — no account needed for build/flash/monitor/debug.\n"
      "  Cloud features (repair, agent, OTA, device onboarding) are opt-in: run `zav init --cloud` or `zav auth "
      "login`.\n"
      "  Ensuring PlatformIO (board-universal build backend)…\n"
      "  Using specified port " + port_path + "…\n"
      "  ⚠  " + port_path + " not matched to a known board. Storing as 'Unknown'.\n"
      "  ✓ Config written to " + bench.config_file().string() + "\n"
      "  ✓ Registered with Claude Code CLI (claude mcp add --transport http zav http://127.0.0.1:3010/mcp)\n"
      "  Start the server with `zav mcp`, then authenticate in Claude (OAuth opens in your browser).\n"
      "\n"
      "  Starting the zav MCP server in the background…\n"
      "  ✓ Server running on http://127.0.0.1:" + std::to_string(port) + "/mcp\n"
      "  Restart Claude Code to pick up the zav MCP server.\n";
  EXPECT_EQ(r.out, expected);
  // The recorded arguments include --scope user, although the line printed above leaves that
  // option out.
  EXPECT_EQ(read_file(claude_args()), "mcp\nadd\n--scope\nuser\n--transport\nhttp\nzav\nhttp://127.0.0.1:3010/mcp\n");
  nlohmann::json device = config()["default_device"];
  EXPECT_EQ(device["port"], port_path);
  EXPECT_EQ(device["board"], "Unknown");
  // For an unmatched board, fqbn is stored as JSON null and baud as a number.
  EXPECT_TRUE(device["fqbn"].is_null());
  EXPECT_EQ(device["baud"], 115200);

  // A second run stops at the stored device and leaves `claude` alone.
  std::filesystem::remove(claude_args());
  // Without --port or --force, init finds the stored default_device and stops there.
  ProcessResult again = bench.run({"init"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(has(again.out, "  Ensuring PlatformIO (board-universal build backend)…\n"
                             "Config already exists (Unknown on " + port_path + ").\n"
                             "  Pass --force to overwrite.\n"))
      << again.out;
  EXPECT_FALSE(std::filesystem::exists(claude_args()));
}

TEST_F(Init, ClaudeMissingFailingOrHangingLeavesTheManualLines) {
  // This applies to every case. The hanging case's claude sleeps 600 s, yet its run gets a
  // 120-second limit and must still exit 0.
  bench.env["ZAV_PROBE_TIME_LIMIT_SECS"] = "2";
  struct Case {
    bool installed;
    int code;
    std::string before;
    std::string lines;
  };
  const std::string could_not = std::string("  Could not register with Claude Code CLI.\n  Run manually: ") + kManual;
  // There are three cases: no claude at all, claude exiting 1 after an error on stderr, and claude
  // that never returns. The last two share the could_not lines.
  const Case cases[] = {
      {false, 0, "", std::string("  `claude` CLI not found — skipping Claude Code registration.\n"
                                 "  To register manually: ") + kManual},
      {true, 1, "echo 'MCP server zav already exists in user config' >&2\n", could_not},
      {true, 0, "/bin/sleep 600\n", could_not},
  };
  for (const Case& c : cases) {
    // The script is deleted before each case, so the first case finds none and later cases get
    // exactly the script they install.
    std::filesystem::remove(bench.bin() / "claude");
    if (c.installed) install_claude(c.code, c.before);
    // --force is needed because the previous case left a config. The empty string is the standard
    // input, and the duration is the run's time limit.
    ProcessResult r = bench.run({"init", "--force", "--port", port_path}, "", std::chrono::seconds(120));
    SCOPED_TRACE(c.before);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.lines)) << r.out;
    // The registration's outcome does not keep the background server from starting.
    EXPECT_TRUE(has(r.out, "  ✓ Server running on http://127.0.0.1:" + std::to_string(port) + "/mcp\n")) << r.out;
    // Each case's init starts a server, so it is stopped before the next case runs init again.
    stop_background_server();
  }
}

TEST_F(Init, NoBoardAndNoPortEndsWithCodeOne) {
  ProcessResult r = bench.run({"init"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "✗ No recognised boards found.\n"
                   "  Plug in a board and try again, or use --port PORT to specify one manually.\n");
  EXPECT_TRUE(has(r.out, "  Scanning USB ports…\n")) << r.out;
  // A config file may exist, but it must not hold a string port under default_device. The && chain
  // means config() is never parsed when the file is missing.
  EXPECT_FALSE(std::filesystem::exists(bench.config_file()) && config().contains("default_device") &&
               config()["default_device"]["port"].is_string());
}

TEST_F(Init, OfflineSwitchIsStoredAndASignedInBenchOpensNoBrowser) {
  install_claude();
  bench.env["ZAV_OFFLINE"] = "1";
  ProcessResult off = bench.run({"init", "--port", port_path});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  // rfind(text, 0) == 0 is a starts-with test: the offline banner must open the output.
  EXPECT_EQ(off.out.rfind("  Offline mode — local build/flash/monitor/debug work without an account.\n"
                          "  Cloud features (repair, agent, device onboarding) stay disabled until you run "
                          "`zav auth login`.\n",
                          0),
            0u)
      << off.out;
  EXPECT_EQ(config()["offline"], true);
  stop_background_server();

  bench.env.erase("ZAV_OFFLINE");
  nlohmann::json signed_in = config();
  // The tokens only need to be present and non-empty. With them in place, init --cloud reports the
  // bench as signed in instead of starting a browser sign-in.
  signed_in["offline"] = false;
  signed_in["diagnosis"]["access_token"] = "a";
  signed_in["diagnosis"]["refresh_token"] = "r";
  write_file(bench.config_file(), signed_in.dump());
  ProcessResult cloud = bench.run({"init", "--cloud"});
  EXPECT_EQ(cloud.status, 0) << cloud.out << cloud.err;
  EXPECT_EQ(cloud.out.rfind("  ✓ Signed in to the zav platform — cloud features enabled.\n", 0), 0u) << cloud.out;
  EXPECT_FALSE(has(cloud.out, "Opening your browser")) << cloud.out;
  // The stored device from the first run is kept, so --cloud still stops at the existing config.
  EXPECT_TRUE(has(cloud.out, "Config already exists (Unknown on " + port_path + ").\n")) << cloud.out;
}

TEST_F(Init, WithoutPythonPlatformioIsLeftToTheUser) {
  // With neither pio nor python reachable, PlatformIO cannot be installed, yet init still exits 0
  // and only warns.
  std::filesystem::remove(bench.bin() / "pio");
  std::filesystem::remove(bench.bin() / "python");
  install_claude();
  ProcessResult r = bench.run({"init", "--port", port_path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "  Ensuring PlatformIO (board-universal build backend)…\n"
                         "  installing platformio…\n"
                         "  python not found — cannot install platformio\n"
                         "  ⚠  could not install platformio — install manually: pip install platformio\n"))
      << r.out;
  stop_background_server();
}

TEST_F(Init, AnUnknownBackendIsStoredAsGiven) {
  install_claude();
  // The backend name is stored verbatim. PlatformIO is ensured whatever backend is named.
  ProcessResult r = bench.run({"init", "--backend", "makefile", "--port", port_path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(config()["build"]["backend"], "makefile");
  EXPECT_TRUE(has(r.out, "  Ensuring PlatformIO (board-universal build backend)…\n")) << r.out;
  stop_background_server();
}

}  // namespace
}  // namespace zav::test
