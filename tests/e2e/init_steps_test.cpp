// zav init step by step, end to end: boards found on a fake sysfs tree (one,
// or several and a question), the browser sign-in against the stand-in
// platform, the tool installation offers with fake tools and a loopback
// release server, and a background server that cannot start. `claude` is a
// stand-in that records its arguments; the server takes a free port.

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/archive_fixtures.h"
#include "support/download_fixtures.h"
#include "support/fake_sysfs.h"
#include "support/fake_tools.h"
#include "support/init_bench.h"
#include "support/login_pages.h"
#include "support/loopback_http.h"
#include "support/standin_platform.h"
#include "support/text_search.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Paths served under the base URL that init receives as ZAV_ARDUINO_CLI_BASE_URL: the release
// archive and its checksum list.
const char* kCliAsset = "/arduino-cli/arduino-cli_latest_Linux_64bit.tar.gz";
const char* kCliSums = "/arduino-cli/arduino-cli_latest_checksums.txt";

// An arduino-cli as the release archive carries it: answers "version", names
// its user folder, and takes the toolchain commands.
const char* kReleasedCli =
    "#!/bin/sh\n"
    "case \"$*\" in\n"
    "  version) echo 'arduino-cli  Version: 1.1.1' ;;\n"
    "  'config get directories.user') echo \"$HOME/Arduino\" ;;\n"
    "esac\n"
    "exit 0\n";

// A python without PlatformIO whose pip records what it is asked, then
// answers as given.
std::string python_without_platformio(const std::filesystem::path& record, const std::string& pip_answer) {
  // The script makes "python -m platformio" fail with "No module named platformio", so PlatformIO
  // counts as missing. "python -m pip …" appends all its arguments to the record file and then
  // runs pip_answer. Any other call exits 1.
  return "#!/bin/sh\n"
         "if [ \"$2\" = platformio ]; then echo 'No module named platformio' >&2; exit 1; fi\n"
         "if [ \"$2\" = pip ]; then echo \"$*\" >> '" + record.string() + "'; " + pip_answer + "; fi\n"
         "exit 1\n";
}

// A scratch bench whose SDK archive and arduino-cli release come from a loopback server, with an
// empty tty class so that no board is found unless a test adds one.
class InitSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_to_own_tools(bench, port);
    bench.env["ZAV_SYSFS_ROOT"] = sys().string();
    // The SDK URL points at the loopback server, which serves a prepared archive at that path.
    bench.env["ZAV_SDK_C_URL"] = downloads.url("/sdk.tar.gz");
    bench.env["ZAV_ARDUINO_CLI_BASE_URL"] = downloads.base_url();
    downloads.serve("/sdk.tar.gz", zav_sdk_archive());
    std::filesystem::create_directories(sys() / "class" / "tty");
    install_fake_tools(bench, {"pio", "python"});
    // The claude script writes each argument on its own line, so the exact registration command
    // can be compared later.
    write_script(bench.bin() / "claude", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + claude_args().string() + "'\n");
  }

  void TearDown() override {
    // Stops any background server a test's init left running, found through its pid file.
    if (std::filesystem::exists(bench.state() / "mcp.pid")) {
      EXPECT_TRUE(stop_background_server(bench));
    }
  }

  std::filesystem::path sys() const { return bench.root() / "sys"; }
  std::filesystem::path claude_args() const { return bench.root() / "claude-args"; }
  json config() const { return json::parse(read_file(bench.config_file())); }
  std::string server_line() const {
    return "  ✓ Server running on http://127.0.0.1:" + std::to_string(port) + "/mcp\n";
  }

  ZavBench bench;
  LoopbackHttpServer downloads;
  // Initialised before SetUp runs, so keep_to_own_tools and server_line both see the same free
  // port.
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
};

TEST_F(InitSteps, OneRecognisedBoardBecomesTheDefaultDeviceWithoutAQuestion) {
  add_sysfs_acm_board(sys(), "ttyACM0", "2341", "0043");
  struct Case {
    const char* backend;
    bool pio_line;
  } cases[] = {{"platformio", true}, {"arduino", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    bench.env["ZAV_BUILD_BACKEND"] = c.backend;
    install_fake_tools(bench, {"arduino-cli"});
    // Clears the recording so the exact comparison below sees only this iteration's registration.
    std::filesystem::remove(claude_args());
    // The "3\n" on standard input goes unused: with one board there is no question, as the next
    // check confirms.
    ProcessResult r = bench.run({"init", "--force", "--baud", "115200"}, "3\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, std::string("  Scanning USB ports…\n") + (c.pio_line ? "  ✓ PlatformIO board: uno\n" : "") +
                               "  ✓ Found: Arduino Uno on /dev/ttyACM0 (vendor: 2341, product: 0043)\n"
                               "  ✓ Config written to " + bench.config_file().string() + "\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "Select board")) << r.out;
    EXPECT_TRUE(has(r.out, server_line())) << r.out;
    // The baud comes from --baud; without it the stored baud is 9600, as in the next test.
    EXPECT_EQ(config()["default_device"],
              json({{"port", "/dev/ttyACM0"}, {"board", "Arduino Uno"}, {"fqbn", "arduino:avr:uno"}, {"baud", 115200}}));
    // The PlatformIO board id is stored only under PlatformIO.
    EXPECT_EQ(config()["build"].value("board", json()) == "uno", c.pio_line) << config().dump();
    // The registered address is port 3010 even though this server runs on the fixture's free port.
    EXPECT_EQ(read_file(claude_args()), "mcp\nadd\n--scope\nuser\n--transport\nhttp\nzav\nhttp://127.0.0.1:3010/mcp\n");
    // Removes the configuration so the next back end starts with none.
    std::filesystem::remove(bench.config_file());
  }
}

TEST_F(InitSteps, SeveralBoardsAreListedAndTheAnswerChoosesOne) {
  add_sysfs_acm_board(sys(), "ttyACM0", "2341", "0043");
  add_sysfs_acm_board(sys(), "ttyACM1", "303a", "1001");
  add_sysfs_acm_board(sys(), "ttyUSB0", "10c4", "ea60");
  const std::string listing =
      "  Scanning USB ports…\n"
      "\n"
      "Multiple boards detected:\n"
      "  1. Arduino Uno on /dev/ttyACM0\n"
      "  2. ESP32-S3 (USB-JTAG) on /dev/ttyACM1\n"
      "  3. ESP32 (CP210x) on /dev/ttyUSB0\n"
      "Select board [1]: ";
  struct Case {
    // Shows how each answer is read: "2" picks the second board, " +7 " picks the third of three,
    // a non-number picks the first (the default [1]), and end of input also picks the first.
    std::string answer;  // standard input, never a terminal here
    std::string port, name, fqbn, pio_board, ids;
  } cases[] = {
      {"2\n", "/dev/ttyACM1", "ESP32-S3 (USB-JTAG)", "esp32:esp32:esp32s3", "esp32-s3-devkitc-1",
       "vendor: 303a, product: 1001"},
      {" +7 \n", "/dev/ttyUSB0", "ESP32 (CP210x)", "esp32:esp32:esp32", "esp32dev", "vendor: 10c4, product: ea60"},
      {"x\n", "/dev/ttyACM0", "Arduino Uno", "arduino:avr:uno", "uno", "vendor: 2341, product: 0043"},
      // End of input without an answer: the first board.
      {"", "/dev/ttyACM0", "Arduino Uno", "arduino:avr:uno", "uno", "vendor: 2341, product: 0043"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ProcessResult r = bench.run({"init", "--force"}, c.answer);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, listing + "  ✓ PlatformIO board: " + c.pio_board + "\n  ✓ Found: " + c.name + " on " +
                               c.port + " (" + c.ids + ")\n"))
        << r.out;
    // No --baud was given, so the stored baud is 9600.
    EXPECT_EQ(config()["default_device"], json({{"port", c.port}, {"board", c.name}, {"fqbn", c.fqbn}, {"baud", 9600}}));
    EXPECT_EQ(config()["build"]["board"], c.pio_board);
    EXPECT_TRUE(has(r.out, server_line())) << r.out;
  }
}

// Standard input that cannot be read (here a folder) is no answer: init fails
// with the system's error and stores no board.
TEST_F(InitSteps, AChoiceThatCannotBeReadFailsWithTheSystemsError) {
  add_sysfs_acm_board(sys(), "ttyACM0", "2341", "0043");
  add_sysfs_acm_board(sys(), "ttyACM1", "303a", "1001");
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  // The shell runs zav ($0) with standard input redirected from the bench folder ($1). Reading the
  // answer then fails with EISDIR, reported as os error 21.
  ProcessResult r = run_process(
      {"/bin/sh", "-c", "exec \"$0\" init --force < \"$1\"", zav_binary().string(), bench.root().string()}, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("Select board [1]: ")) << r.out;
  EXPECT_TRUE(has(r.err, "error: Is a directory (os error 21)\n")) << r.err;
  EXPECT_FALSE(has(r.out, "Found:")) << r.out;
  // Init may or may not have written a configuration. If it did, it must hold no device port.
  if (std::filesystem::exists(bench.config_file())) {
    EXPECT_TRUE(config()["default_device"].value("port", json()).is_null()) << config().dump();
  }
}

TEST_F(InitSteps, ASignedInArduinoBenchPassesTheDoctor) {
  // A new user with the arduino back end, signing in through the browser.
  StandinPlatform platform;
  platform.add_account("ada@example.com", "s3cret horse");
  // Starts from the rendered default configuration with both diagnosis URLs pointed at the local
  // platform, so the sign-in goes there.
  json settings = json::parse(render_config(default_config()));
  settings["diagnosis"]["server_url"] = platform.base_url();
  settings["diagnosis"]["frontend_url"] = platform.base_url();
  write_file(bench.config_file(), settings.dump());
  install_fake_tools(bench, {"arduino-cli", "esptool.py"});
  link_host_programs(bench, {"curl", "dirname"});
  // Without them the stand-in browser never calls back and init waits its five minutes.
  ASSERT_TRUE(std::filesystem::exists(bench.bin() / "curl") && std::filesystem::exists(bench.bin() / "dirname"));
  // Init opens the browser through xdg-open. This script signs in with the account added above and
  // calls back.
  write_script(bench.bin() / "xdg-open", StandinPlatform::browser_script("ada@example.com", "s3cret horse"));
  add_sysfs_acm_board(sys(), "ttyACM0", "2341", "0043");

  ProcessResult init = bench.run({"init", "--cloud", "--backend", "arduino"});
  ASSERT_EQ(init.status, 0) << init.out << init.err;
  const std::string page = platform.base_url() + "/login?cb=http%3A%2F%2F127.0.0.1%3A";
  EXPECT_TRUE(init.out.starts_with("\nYou're not signed in to the zav platform. Opening your browser…\n"
                                   "  If your browser didn't open, visit: " + page))
      << init.out;
  // The callback path ends in 32 lowercase hex characters, and the toolchain step follows the
  // sign-in directly.
  EXPECT_TRUE(std::regex_search(init.out, std::regex("%2Fcallback%2F[0-9a-f]{32}\n  ✓ Signed in\n  Ensuring build "
                                                     "toolchain \\(esp32 core \\+ zav library\\)…\n")))
      << init.out;
  EXPECT_FALSE(has(init.out, "⚠")) << init.out;
  EXPECT_FALSE(has(init.out, "PlatformIO board")) << init.out;
  EXPECT_TRUE(has(init.out, "  ✓ Found: Arduino Uno on /dev/ttyACM0 (vendor: 2341, product: 0043)\n")) << init.out;
  EXPECT_TRUE(has(init.out, server_line())) << init.out;
  json stored = config();
  // The stored tokens must still be accepted by the platform, not merely present.
  EXPECT_TRUE(platform.access_token_live(stored["diagnosis"]["access_token"])) << stored.dump();
  EXPECT_TRUE(platform.refresh_token_live(stored["diagnosis"]["refresh_token"])) << stored.dump();
  EXPECT_EQ(stored["build"]["backend"], "arduino");
  // The browser was handed a private page, removed once the sign-in ended.
  expect_login_pages_handed_and_gone(bench, 1);

  ProcessResult doctor = bench.run({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
  for (const std::string& line : {
           std::string("  build backend: arduino\n"),
           std::string("  ✓ PlatformIO Core, version 6.1.15\n"),
           "  ✓ arduino-cli  Version: 0.35.3 Commit: 95cfd654 Date: 2024-02-19T13:24:24Z  (" +
               (bench.bin() / "arduino-cli").string() + ")\n",
           "4.7.0  (" + (bench.bin() / "esptool.py").string() + ")\n",
           "  ✓ Config found at " + bench.config_file().string() + "\n",
           std::string("  ✓ zav lib 3.1.4 synced "),
           std::string("  ✓ Device detected: Arduino Uno on /dev/ttyACM0\n"),
           std::string("  ✓ Signed in to the zav platform\n"),
           "  ✓ MCP server running on http://127.0.0.1:" + std::to_string(port) + "/mcp\n",
           // init registers with Claude Code, which this check leaves as a warning by design.
           std::string("  ⚠  Claude Desktop config not found (fine if you use the Claude Code CLI)\n"),
           std::string("  ✓ Update: "),
       })
    EXPECT_TRUE(has(doctor.out, line)) << line << "---\n" << doctor.out;
  // Nine passed checks and one warning. The remaining warning is the Claude Desktop check.
  EXPECT_EQ(count(doctor.out, "  ✓ "), 9u) << doctor.out;
  EXPECT_EQ(count(doctor.out, "  ⚠  "), 1u) << doctor.out;
}

TEST_F(InitSteps, AServerThatCannotStartLeavesTheLogToLookAt) {
  // Something holds the port without answering: the probe is refused and
  // the server cannot bind.
  UnansweredPort taken(port);
  ASSERT_TRUE(taken.bound());
  // Here --port is the serial device path, not the server's port.
  ProcessResult r = bench.run({"init", "--port", (bench.root() / "ttyFAKE0").string()});
  // A server that cannot start is only a warning: init still exits 0 and keeps the configuration.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::filesystem::path log = bench.state() / "mcp.log";
  EXPECT_TRUE(r.out.ends_with("\n  Starting the zav MCP server in the background…\n"
                              "  ⚠  Couldn't start it automatically — run `zav mcp` (logs: " + log.string() + ").\n"
                              "  Restart Claude Code to pick up the zav MCP server.\n"))
      << r.out;
  EXPECT_TRUE(has(read_file(log), "Address already in use")) << read_file(log);
  EXPECT_EQ(config()["default_device"]["port"], (bench.root() / "ttyFAKE0").string());
}

TEST_F(InitSteps, MissingToolsAreOfferedAnInstall) {
  // With pio gone, PlatformIO is missing. The cases run in order on one bench, so their effects
  // carry over.
  std::filesystem::remove(bench.bin() / "pio");
  const std::filesystem::path pip_record = bench.root() / "pip-calls";
  const std::string port_path = (bench.root() / "ttyFAKE0").string();
  struct Case {
    const char* what;
    const char* backend;
    std::function<void()> arrange;
    std::vector<std::string> lines;
  } cases[] = {
      {"pip installs platformio", "platformio",
       [&] { write_script(bench.bin() / "python", python_without_platformio(pip_record, "exit 0")); },
       {"  Ensuring PlatformIO (board-universal build backend)…\n  installing platformio…\n  Using specified port "}},
      {"pip fails", "platformio",
       [&] {
         write_script(bench.bin() / "python",
                      python_without_platformio(
                          pip_record, "echo 'ERROR: No matching distribution found for platformio' >&2; exit 1"));
       },
       {"  installing platformio…\n  ERROR: No matching distribution found for platformio\n\n"
        "  ⚠  could not install platformio — install manually: pip install platformio\n"}},
      {"arduino-cli downloaded", "arduino",
       [&] {
         // The archive holds the released script next to a licence file. The checksum list pairs
         // its SHA-256 with the asset name.
         std::string archive = make_tar_gz({{"LICENSE.txt", "licence"}, {"arduino-cli", kReleasedCli}});
         downloads.serve(kCliAsset, archive);
         downloads.serve(kCliSums, sha256_of(archive) + "  arduino-cli_latest_Linux_64bit.tar.gz\n");
       },
       {"  ⚠  arduino-cli not found — installing automatically…\n",
        "  ✓ arduino-cli installed.\n  Ensuring build toolchain (esp32 core + zav library)…\n  Using specified port "}},
      {"arduino-cli release missing", "arduino",
       [&] {
         std::filesystem::remove_all(bench.home() / ".local");
         // With .local gone from the scratch HOME and the release answering 404, the automatic
         // install fails and init goes on to the toolchain step.
         downloads.serve(kCliAsset, "not found", 404);
       },
       {"  ⚠  arduino-cli not found — installing automatically…\n", "  ⚠  Could not auto-install arduino-cli: ",
        "\n  Install manually: https://arduino.example.com/arduino-cli/installation/\n"
        "  Ensuring build toolchain (esp32 core + zav library)…\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    bench.env["ZAV_BUILD_BACKEND"] = c.backend;
    ProcessResult r = bench.run({"init", "--force", "--port", port_path});
    // Every case exits 0: a failed install is reported as a warning, not an error.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(has(r.out, line)) << line << "---\n" << r.out;
    EXPECT_TRUE(has(r.out, server_line())) << r.out;
  }
  // Both back ends' runs asked pip only while PlatformIO was the back end.
  EXPECT_EQ(read_file(pip_record), "-m pip install --upgrade platformio\n-m pip install --upgrade platformio\n");
}

}  // namespace
}  // namespace zav::test
