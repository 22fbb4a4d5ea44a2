// zav init with the real Claude Code command-line tool (tests/interop): the
// registration in a scratch HOME, `claude mcp list` connecting to the
// background server init started, claude's own refusal of a second add, and
// then the doctor's report on the set-up. Everything runs in private network
// namespaces, where the server may take 127.0.0.1:3010 (the address init
// registers) without meeting the machine's other servers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_sysfs.h"
#include "support/fake_tools.h"
#include "support/init_bench.h"
#include "support/text_search.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

const char* kUrl = "http://127.0.0.1:3010/mcp";

class InitWithClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateNetwork::available()) GTEST_SKIP() << "no private network namespaces for this user";
    ASSERT_TRUE(std::filesystem::exists(claude()))
        << "run scripts/setup.sh: it installs @anthropic-ai/claude-code into tests/interop";
    bench.env["PATH"] = bench.bin().string() + ":" + interop_bin_dir().string();
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_SYSFS_ROOT"] = (bench.root() / "sys").string();
    // init gives claude the probe limit; its first start on a busy machine may be slow.
    bench.env["ZAV_PROBE_TIME_LIMIT_SECS"] = "120";
    // Nothing could leave the namespace anyway; this keeps claude from trying.
    bench.env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
    install_fake_tools(bench, {"pio", "arduino-cli", "esptool.py", "python"});
    add_sysfs_acm_board(bench.root() / "sys", "ttyACM0", "2341", "0043");
    network = std::make_unique<PrivateNetwork>(bench.root() / "network.log");
    ASSERT_TRUE(network->ready()) << read_file(bench.root() / "network.log");
  }

  void TearDown() override {
    if (std::filesystem::exists(bench.state() / "mcp.pid")) {
      EXPECT_TRUE(stop_background_server(bench));
    }
  }

  static std::filesystem::path claude() { return interop_bin_dir() / "claude"; }

  ProcessResult run(const std::vector<std::string>& argv) const {
    ProcessOptions options;
    options.env = bench.env;
    options.cwd = bench.root();
    return run_process(network->inside(argv), options);
  }
  ProcessResult zav(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{zav_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  ZavBench bench;
  std::unique_ptr<PrivateNetwork> network;
};

TEST_F(InitWithClaude, ANewUserGetsARegisteredRunningServerAndAPassingDoctor) {
  ProcessResult init = zav({"init"});
  ASSERT_EQ(init.status, 0) << init.out << init.err;
  EXPECT_TRUE(has(init.out, std::string("  Scanning USB ports…\n"
                                        "  ✓ PlatformIO board: uno\n"
                                        "  ✓ Found: Arduino Uno on /dev/ttyACM0 (vendor: 2341, product: 0043)\n"
                                        "  ✓ Config written to ") +
                                bench.config_file().string() + "\n" +
                                "  ✓ Registered with Claude Code CLI (claude mcp add --transport http zav " + kUrl +
                                ")\n"
                                "  Start the server with `zav mcp`, then authenticate in Claude (OAuth opens in your "
                                "browser).\n"
                                "\n"
                                "  Starting the zav MCP server in the background…\n"
                                "  ✓ Server running on " + kUrl + "\n"
                                "  Restart Claude Code to pick up the zav MCP server.\n"))
      << init.out;
  EXPECT_FALSE(has(init.out, "Multiple boards")) << init.out;

  // claude keeps the registration in its own file in the scratch HOME.
  json claude_config = json::parse(read_file(bench.home() / ".claude.json"));
  EXPECT_EQ(claude_config["mcpServers"]["zav"], json({{"type", "http"}, {"url", kUrl}})) << claude_config.dump();

  // It reaches the background server at the registered address.
  ProcessResult list = run({claude().string(), "mcp", "list"});
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_TRUE(has(list.out, std::string("zav: ") + kUrl + " (HTTP) - ✔ Connected")) << list.out << list.err;

  // A second init meets claude's refusal and says how to register by hand;
  // the running server is found and kept.
  ProcessResult again = zav({"init", "--force"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(has(again.out, std::string("  Could not register with Claude Code CLI.\n"
                                         "  Run manually: claude mcp add --scope user --transport http zav ") +
                                 kUrl + "\n\n  Starting the zav MCP server in the background…\n"
                                 "  ✓ Server running on " + kUrl + "\n"))
      << again.out;
  ProcessResult refusal = run({claude().string(), "mcp", "add", "--scope", "user", "--transport", "http", "zav", kUrl});
  EXPECT_EQ(refusal.status, 1);
  EXPECT_TRUE(has(refusal.out + refusal.err, "already exists")) << refusal.out << refusal.err;

  // The doctor finds the set-up working: no failure, exit 0. The two
  // warnings are what this set-up leaves by design: the Arduino library is
  // synced only under the arduino back end, and the registration made is
  // Claude Code's, not Claude Desktop's.
  ProcessResult doctor = zav({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.err, "");
  for (const std::string& line : {
           std::string("  build backend: platformio\n"),
           std::string("  ✓ PlatformIO Core, version 6.1.15\n"),
           "  ✓ arduino-cli  Version: 0.35.3 Commit: 95cfd654 Date: 2024-02-19T13:24:24Z  (" +
               (bench.bin() / "arduino-cli").string() + ")\n",
           "  ✓ Config found at " + bench.config_file().string() + "\n",
           std::string("  ⚠  zav Arduino library not synced\n"),
           std::string("  ✓ Device detected: Arduino Uno on /dev/ttyACM0\n"),
           std::string("  ✓ Local mode (default) — cloud features off (`zav auth login` enables)\n"),
           std::string("  ✓ MCP server running on ") + kUrl + "\n",
           std::string("  ⚠  Claude Desktop config not found (fine if you use the Claude Code CLI)\n"),
           std::string("  ✓ Update: "),
       })
    EXPECT_TRUE(has(doctor.out, line)) << line << "---\n" << doctor.out;
  EXPECT_EQ(count(doctor.out, "  ✓ "), 8u) << doctor.out;
  EXPECT_EQ(count(doctor.out, "  ⚠  "), 2u) << doctor.out;
  EXPECT_FALSE(has(doctor.out, "✗")) << doctor.out;

  ProcessResult status = zav({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(has(status.out, "  board         : Arduino Uno on /dev/ttyACM0\n")) << status.out;
  EXPECT_TRUE(has(status.out, std::string("  mcp server    : up    (") + kUrl + ")\n")) << status.out;

  EXPECT_TRUE(stop_background_server(bench));
}

}  // namespace
}  // namespace zav::test
