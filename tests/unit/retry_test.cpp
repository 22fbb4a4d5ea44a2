/*
 * Checks the retry layer around external tools: the regular expressions that sort failure text
 * into transient or final, the notice printed before each retry, and the captured and streamed
 * retry loops. Port and package patterns make a failure transient even beside "error:". I/O
 * matches count only when no compile error, "error:" at a word start, was printed. FlakyTool
 * writes a shell script that counts its runs in a file and fails until a chosen run, and it
 * records pauses and hook calls instead of sleeping. A list of n pauses allows n + 1 runs.
 */
#include "tools/run/retry.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <thread>

#include "support/zav_bench.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;

// The pattern texts and their lengths are pinned here, so any edit to a pattern must be repeated
// in this table; each starts with (?i) and so matches regardless of case.
TEST(TransientClassifier, PatternTextsAreExact) {
  struct Case {
    const RE2& pattern;
    std::string text;
    size_t length;
  } cases[] = {
      {transient_port_pattern(),
       "(?i)could not open port|cannot open|failed to open|the port is busy|resource busy|device or resource "
       "busy|access is denied|the process cannot access the file|failed uploading|wrong boot mode|no serial data "
       "received|port .* doesn't exist|serialexception",
       252},
      {package_manager_pattern(),
       R"((?i)package-manager-ioerror|packageexception|pins_arduino\.h: no such file|tool-\S+ is not installed|platform \S+ is not installed)",
       130},
      {compile_error_pattern(), R"((?i)\berror:)", 12},
      {transient_io_pattern(), "(?i)invalid argument|permission denied|timed out|timeout", 56},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pattern.pattern(), c.text);
    EXPECT_EQ(c.pattern.pattern().size(), c.length) << c.text;
  }
}

TEST(TransientClassifier, RealLookingToolOutputs) {
  struct Case {
    const char* why;
    std::string text;
    bool transient;
  } cases[] = {
      // Serial port held or missing.
      {"esptool busy port",
       "A fatal error occurred: Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
       "([Errno 16] could not open port /dev/ttyUSB0: [Errno 16] Device or resource busy: '/dev/ttyUSB0')",
       true},
      {"Windows access denied", "Error: could not open port 'COM3': PermissionError(13, 'Access is denied.', None, 5)", true},
      {"port in capitals beside error:", "ERROR: COULD NOT OPEN PORT COM7\nerror: upload aborted", true},
      {"avrdude can't open", "avrdude: ser_open(): can't open device \"/dev/ttyACM0\": Device or resource busy", true},
      {"arduino-cli failed uploading", "Failed uploading: uploading error: exit status 2", true},
      {"esptool wrong boot mode", "A fatal error occurred: Failed to connect to ESP32: Wrong boot mode detected (0x13)!", true},
      {"no serial data", "A fatal error occurred: Failed to connect to ESP32: No serial data received.", true},
      {"port missing on one line", "Error: port COM9 doesn't exist", true},
      {"pyserial", "serial.serialutil.SerialException: [Errno 2] could not open port", true},
      {"file in use", "The process cannot access the file because it is being used by another process.", true},
      // PlatformIO package trouble.
      {"package download broke off",
       "PackageManager: Installing toolchain-xtensa-esp32\nError: Package-Manager-IOError: [Errno 104] Connection reset", true},
      {"missing tool package", "Error: Tool-Esptoolpy is not installed", true},
      {"missing platform", "Error: Platform espressif32 is not installed", true},
      {"half-installed core", "fatal error: pins_arduino.h: No such file or directory\ncompilation terminated.", true},
      {"package exception", "platformio.package.exception.PackageException: Could not install package", true},
      // Compile errors are final, even beside a time-out.
      {"compiler diagnostic", "src/main.cpp:12:5: error: 'Serial2' was not declared in this scope", false},
      {"error at the start", "error: expected ';' before '}' token", false},
      {"error after a bracket", "[error: something broke]", false},
      {"compile error and a time-out", "main.cpp:3:1: error: x\nwarning: connection timed out", false},
      // Passing I/O trouble.
      {"runner time-out", "Command timed out after 600s: pio", true},
      {"timeout word", "Timeout waiting for packet header", true},
      {"permission", "could not create /tmp/x: Permission denied", true},
      {"invalid argument", "termios: Invalid argument", true},
      {"error: glued to a word is no compile error", "rpc_error: timed out", true},
      {"error: after a digit", "code1error: Timeout", true},
      // Neither.
      {"empty", "", false},
      {"spaces only", "   ", false},
      {"missing tool", "Executable not found: arduino-cli", false},
      {"plain failure", "Build failed with exit status 1", false},
      {"port phrase across lines", "port COM3\ndoesn't exist", false},
      {"Error: capitalised without a pattern", "Error: sketch too big", false},
  };
  // Each text is classified whole; in RE2 "." does not match a line break by default, which is why
  // "port COM3\ndoesn't exist" is not transient.
  for (const auto& c : cases) EXPECT_EQ(is_transient_failure(c.text), c.transient) << c.why;
}

// The patterns are shared through references; eight threads classifying 200 times each must always
// get the single-threaded answers.
TEST(TransientClassifier, SafeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        if (!is_transient_failure("resource busy")) ++wrong;
        if (is_transient_failure("x.c:1: error: y timed out")) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TransientNotice, Text) {
  // The pause is printed in whole seconds, and the attempt is the one about to start, out of the
  // total number of attempts.
  EXPECT_EQ(transient_failure_notice(1, 1.0, 2, 3), "[zav] transient failure (rc=1); retrying in 1s (attempt 2/3)\u2026");
  EXPECT_EQ(transient_failure_notice(-1, 4.0, 3, 3), "[zav] transient failure (rc=-1); retrying in 4s (attempt 3/3)\u2026");
}

// A tool that counts its runs in a file and fails with `message` until run
// number `succeed_on`.
class FlakyTool : public ::testing::Test {
 protected:
  // Each run reads the count file (0 when missing), adds one, writes it back and prints "attempt
  // n". From run succeed_on on it prints "uploaded" and exits 0; before that it prints message to
  // stderr and exits 2.
  std::string make(const std::string& message, int succeed_on) {
    fs::path path = dir_.path() / "flaky";
    test::write_script(path, "#!/bin/sh\n"
                             "n=$(cat \"" + count_file().string() + "\" 2>/dev/null || echo 0)\n"
                             "n=$((n + 1))\n"
                             "echo $n > \"" + count_file().string() + "\"\n"
                             "echo \"attempt $n\"\n"
                             "if [ $n -ge " + std::to_string(succeed_on) + " ]; then echo uploaded; exit 0; fi\n"
                             "echo '" + message + "' >&2\n"
                             "exit 2\n");
    return path.string();
  }
  int runs() const {
    std::string text = test::read_file(count_file());
    // A count file that is missing or empty reads as zero runs.
    return text.empty() ? 0 : std::stoi(text);
  }
  fs::path count_file() const { return dir_.path() / "count"; }

  // Records pauses and hook calls in the order they happen.
  std::vector<std::string> events;
  SleepFn fake_sleep() {
    // Pauses are recorded, truncated to whole seconds, instead of being slept.
    return [this](double s) { events.push_back("sleep " + std::to_string(static_cast<int>(s))); };
  }
  TransientHook hook() {
    return [this](const std::string& text) { events.push_back("hook " + text); };
  }

  test::TempDir dir_;
};

constexpr const char* kBusy = "could not open port /dev/ttyUSB0: [Errno 16] Device or resource busy";

TEST_F(FlakyTool, CapturedRunIsRetriedUntilItSucceeds) {
  auto tool = make(kBusy, 3);
  // Upload pauses are 2 then 4 seconds. The hook gets the failed run's stdout followed by its
  // stderr without the final line break, and it comes before the pause after that run; out holds
  // only the last run's stdout.
  ToolOutput out = retry_tool_run({tool}, 30, UPLOAD_RETRY_PAUSES, hook(), fake_sleep());
  EXPECT_EQ(runs(), 3);
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.stdout, "attempt 3\nuploaded\n");
  std::string failure1 = "attempt 1\n" + std::string(kBusy), failure2 = "attempt 2\n" + std::string(kBusy);
  EXPECT_EQ(events, (std::vector<std::string>{"hook " + failure1, "sleep 2", "hook " + failure2, "sleep 4"}));
}

TEST_F(FlakyTool, CapturedRunGivesUpAfterTheLastAttempt) {
  auto tool = make(kBusy, 99);
  // Compile pauses are 1 then 3 seconds, so three runs. No pause follows the last failure, and the
  // result is that run's code 2 and stdout.
  ToolOutput out = retry_tool_run({tool}, 30, COMPILE_RETRY_PAUSES, {}, fake_sleep());
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.stdout, "attempt 3\n");
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 1", "sleep 3"}));
}

TEST_F(FlakyTool, FinalFailuresRunOnce) {
  struct Case {
    std::string message;
    std::vector<double> pauses;
  } cases[] = {
      {"src/main.cpp:4:1: error: expected declaration", {1, 3}},  // a compile error
      {"", {1, 3}},                                                // nothing to classify
      {kBusy, {}},                                                 // no pauses, one attempt
  };
  // Removing the count file and clearing events makes each case start at run one. A compile error,
  // an empty message or an empty pause list each stop after the first run, with no hook call or
  // pause.
  for (const auto& c : cases) {
    fs::remove(count_file());
    events.clear();
    auto tool = make(c.message, 99);
    ToolOutput out = retry_tool_run({tool}, 30, c.pauses, hook(), fake_sleep());
    EXPECT_EQ(runs(), 1) << c.message;
    EXPECT_EQ(out.code, 2);
    EXPECT_TRUE(events.empty()) << c.message;
  }
}

TEST_F(FlakyTool, SuccessReturnsAtOnce) {
  auto tool = make(kBusy, 1);
  ToolOutput out = retry_tool_run({tool}, 30, UPLOAD_RETRY_PAUSES, hook(), fake_sleep());
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(out.success);
  EXPECT_TRUE(events.empty());
}

TEST_F(FlakyTool, MissingToolIsNotRetried) {
  // A tool that cannot be started gives code -1 and an "Executable not found" stderr, which
  // matches no transient pattern, so nothing is retried.
  ToolOutput out = retry_tool_run({"zav-no-such-tool-4711"}, 30, UPLOAD_RETRY_PAUSES, hook(), fake_sleep());
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.stderr, "Executable not found: zav-no-such-tool-4711");
  EXPECT_TRUE(events.empty());
}

TEST_F(FlakyTool, TimeOutsAreRetriedUnlessACompileErrorWasPrinted) {
  fs::path slow = dir_.path() / "slow";
  test::write_script(slow, "#!/bin/sh\nexec sleep 30\n");
  // With a timeout of 0 the sleeping script is cut off and the run ends with code 124, which
  // counts as transient, so both upload pauses are taken.
  ToolOutput out = retry_tool_run({slow.string()}, 0, UPLOAD_RETRY_PAUSES, {}, fake_sleep());
  EXPECT_EQ(out.code, 124);
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 2", "sleep 4"}));

  events.clear();
  fs::path broken = dir_.path() / "broken";
  test::write_script(broken, "#!/bin/sh\necho 'main.cpp:1:1: error: boom'\nexec sleep 30\n");
  // This script prints a compile error to stdout before it is cut off after one second, and that
  // line makes the time-out final.
  out = retry_tool_run({broken.string()}, 1, COMPILE_RETRY_PAUSES, {}, fake_sleep());
  EXPECT_EQ(out.code, 124);
  EXPECT_TRUE(events.empty());
}

TEST_F(FlakyTool, StreamedRunIsRetriedWithANoticeBeforeEachPause) {
  auto tool = make(kBusy, 3);
  int prepared = 0;
  // The prepare callback runs before every attempt, so its count matches the runs. Each output
  // line reaches the line callback without its line break.
  auto code = retry_streamed_run(
      [&]() -> ToolResult<std::vector<std::string>> {
        ++prepared;
        return std::vector<std::string>{tool};
      },
      [&](const std::string& line) { events.push_back(line); }, COMPILE_RETRY_PAUSES, hook(), fake_sleep());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(prepared, 3);
  std::string collected1 = "attempt 1\n" + std::string(kBusy) + "\n";
  std::string collected2 = "attempt 2\n" + std::string(kBusy) + "\n";
  // For each failed attempt the order is its output lines, the notice, the hook with the collected
  // output (here ending in a line break), then the pause.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "attempt 1", kBusy,
                        "[zav] transient failure (rc=2); retrying in 1s (attempt 2/3)\u2026",
                        "hook " + collected1, "sleep 1",
                        "attempt 2", kBusy,
                        "[zav] transient failure (rc=2); retrying in 3s (attempt 3/3)\u2026",
                        "hook " + collected2, "sleep 3",
                        "attempt 3", "uploaded"}));
}

TEST_F(FlakyTool, StreamedCompileErrorEndsAfterOneAttempt) {
  auto tool = make("sketch.ino:3:1: error: x was not declared", 99);
  // A compile error in streamed output ends the loop after one run, and the value returned is the
  // tool's exit code 2, not an error.
  auto code = retry_streamed_run([&]() -> ToolResult<std::vector<std::string>> { return std::vector<std::string>{tool}; },
                                 [&](const std::string& line) { events.push_back(line); }, UPLOAD_RETRY_PAUSES,
                                 hook(), fake_sleep());
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"attempt 1", "sketch.ino:3:1: error: x was not declared"}));
}

TEST_F(FlakyTool, StreamedPreparationFailureEndsAtOnce) {
  int prepared = 0;
  // A failed preparation is returned as the error itself, before any run, line, notice or pause.
  auto code = retry_streamed_run(
      [&]() -> ToolResult<std::vector<std::string>> {
        ++prepared;
        return ToolError::executable_not_found("platformio not found \u2014 run `zav install-deps`");
      },
      [&](const std::string& line) { events.push_back(line); }, UPLOAD_RETRY_PAUSES, hook(), fake_sleep());
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().to_string(), "Executable not found: platformio not found \u2014 run `zav install-deps`");
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace zav::tools
