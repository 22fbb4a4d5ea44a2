/*
 * Tests the retry loop of run_build_step by running fake PlatformIO or arduino-cli tools from the
 * sandbox PATH. The fixture records every streamed line, every text handed to the transient hook
 * and every pause requested from the sleep function. Each test checks these records against the
 * fake tools' logged calls. The streamed helpers pick the back end from a fresh config snapshot on
 * every call, so setting ZAV_BUILD_BACKEND between calls switches the tool that later steps use.
 * Tests that must pin the back end call run_build_step directly with pio_backend().
 */
#include "tools/build/build_steps.h"

#include <gtest/gtest.h>

#include "mcp_server/adapters/build_words.h"
#include "support/tool_sandbox.h"
#include "tools/build/arduino_backend.h"
#include "tools/build/build.h"
#include "tools/build/pio_backend.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::fake_calls;
using test::install_fake_tools;
using Args = std::vector<std::string>;

// The steps and their retries; no test here is about what the compiler makes.
class BuildStepsTest : public ::testing::Test {
 protected:
  // Sets the flag named by test::kFakeStandInBuilds through the sandbox before any test body runs,
  // so every fake tool call in this fixture sees it.
  BuildStepsTest() { sandbox.set_env(test::kFakeStandInBuilds, "1"); }

  // Holds the environment and the fake bench (root, bin, fake tool logs) that each test in this
  // fixture writes to.
  test::ToolSandbox sandbox;
  // Every line passed to on_line, in order, whether it came from the tool or from the retry
  // notice.
  std::vector<std::string> lines;
  // Texts passed to the transient hook, one entry for each retried failure.
  std::vector<std::string> hook_texts;
  // Seconds requested from the sleep function, one entry for each retry. An empty vector means no
  // attempt was retried.
  std::vector<double> pauses;
  LineCallback on_line = [this](const std::string& line) { lines.push_back(line); };
  TransientHook hook = [this](const std::string& text) { hook_texts.push_back(text); };
  SleepFn record_pause = [this](double seconds) { pauses.push_back(seconds); };
  static constexpr std::array<double, 2> kUploadPauses{2.0, 4.0};
  static constexpr std::array<double, 2> kCompilePauses{1.0, 3.0};

  // Creates an empty file that acts as the upload port, so the port path exists. Repeated calls
  // rewrite the same empty file and return the same path, so port().string() can be compared
  // across calls.
  fs::path port() {
    fs::path p = sandbox.bench.root() / "ttyUSB0";
    test::write_file(p, "");
    return p;
  }
  // Always resolves through pio_backend(), whatever the environment says, and dereferences the
  // result without a check, so the fixture must exist.
  fs::path project(const std::string& fixture) {
    return *pio_backend().resolve_sketch(std::nullopt, test::fixtures_dir() / "sketches" / fixture);
  }
  // The flash command's two streamed steps, through the back end the environment chooses now.
  BuildProgress progress(const TransientHook& on_transient) {
    BuildProgress p;
    p.line = on_line;
    p.transient = on_transient;
    return p;
  }
  // Reads the back end from the configuration snapshot at the moment of the call. It returns the
  // step's error unchanged, or only the exit code, and drops the captured output.
  ToolResult<int32_t> streamed(BuildStep step, const fs::path& sketch, const std::string& board, const std::string& port,
                               const TransientHook& on_transient, const SleepFn& sleep) {
    const BuildBackend& backend = build_backend_for(take_config_snapshot().backend);
    auto run = run_build_step(backend, step, RunMode::streamed, {sketch, board, port}, progress(on_transient), sleep);
    if (!run) return run.error();
    return run->code;
  }
  ToolResult<int32_t> compile_with_progress(const fs::path& sketch, const std::string& board, const LineCallback&,
                                            std::span<const double>, const TransientHook& on_transient,
                                            const SleepFn& sleep) {
    return streamed(BuildStep::compile_for_upload, sketch, board, "", on_transient, sleep);
  }
  ToolResult<int32_t> upload_with_progress(const fs::path& sketch, const std::string& board, const std::string& port,
                                           const LineCallback&, std::span<const double>,
                                           const TransientHook& on_transient, const SleepFn& sleep) {
    return streamed(BuildStep::upload, sketch, board, port, on_transient, sleep);
  }
  // Matches a whole recorded line exactly, not a substring.
  bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// In this scenario the first pio upload fails with the busy-port text. A later call gets the
// fake's default success, so one retry turns the step into exit code 0.
TEST_F(BuildStepsTest, BusyPortGetsANoticeTheHookAndAPause) {
  install_fake_tools(sandbox.bench, {"pio"});
  std::string busy = "A fatal error occurred: Could not open /dev/ttyUSB0, the port is busy or doesn't exist\n";
  test::set_fake_scenario(sandbox.bench, R"({"pio.upload": [{"code": 1, "stdout": "Uploading\n",
      "stderr": "A fatal error occurred: Could not open /dev/ttyUSB0, the port is busy or doesn't exist\n"}]})");
  fs::path folder = project("blink");
  // The compile runs first so the upload has a built project; it adds one entry to the fake's call
  // log.
  ASSERT_EQ(*compile_with_progress(folder, "uno", on_line, kCompilePauses, hook, record_pause), 0);
  // Cleared so that the indexes below count from the upload's first line.
  lines.clear();

  auto code = upload_with_progress(folder, "uno", port().string(), on_line, kUploadPauses, hook, record_pause);
  EXPECT_EQ(*code, 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Uploading");
  // The stderr line is streamed after the stdout line, without its trailing newline.
  EXPECT_EQ(lines[1], busy.substr(0, busy.size() - 1));
  // The notice reports the failing code, the 2-second wait and the next attempt out of three.
  EXPECT_EQ(lines[2], "[zav] transient failure (rc=1); retrying in 2s (attempt 2/3)…");
  // This line comes from the fake's successful second upload attempt.
  EXPECT_TRUE(saw("avrdude done.  Thank you."));
  EXPECT_EQ(hook_texts.size(), 1u);
  EXPECT_NE(hook_texts[0].find("Could not open"), std::string::npos);
  // There is only one pause because the second attempt succeeds.
  EXPECT_EQ(pauses, std::vector<double>{2.0});
  auto calls = fake_calls(sandbox.bench, "pio");
  // The three calls are the compile, the failed upload and the retried upload, so calls[2] is the
  // retry.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args, (Args{"run", "-e", "zav", "-t", "upload", "-d", folder.string(), "--upload-port",
                                 port().string()}));
}

// A compiler error is not a transient failure, so there is no hook call, no pause and exactly one
// tool call across all tools.
TEST_F(BuildStepsTest, CompileErrorEndsTheStepAfterOneAttempt) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench, test::broken_compile_scenario("pio.compile"));
  auto code = compile_with_progress(project("broken"), "uno", on_line, kCompilePauses, hook, record_pause);
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(saw("broken.ino:3:1: error: expected primary-expression before '}' token"));
  EXPECT_TRUE(hook_texts.empty());
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(fake_calls(sandbox.bench).size(), 1u);
}

// The fake has three failing entries, which covers all three attempts. The step returns the last
// attempt's code, 3, after pauses of 1s and then 3s.
TEST_F(BuildStepsTest, AllAttemptsFailingGiveTheLastExitCode) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.compile": [{"code": 3, "stderr": "could not open port\n"},
      {"code": 3, "stderr": "could not open port\n"}, {"code": 3, "stderr": "could not open port\n"}]})");
  EXPECT_EQ(*compile_with_progress(project("blink"), "uno", on_line, kCompilePauses, hook, record_pause), 3);
  EXPECT_EQ(pauses, (std::vector<double>{1.0, 3.0}));
  EXPECT_TRUE(saw("[zav] transient failure (rc=3); retrying in 1s (attempt 2/3)…"));
  EXPECT_TRUE(saw("[zav] transient failure (rc=3); retrying in 3s (attempt 3/3)…"));
}

// PATH holds only the sandbox's bin folder with no fake installed, so the tool lookup fails when
// the step runs.
TEST_F(BuildStepsTest, MissingToolIsTheStepsError) {
  sandbox.set_env("PATH", sandbox.bench.bin().string());
  auto compiled = compile_with_progress(project("blink"), "uno", on_line, kCompilePauses, hook, record_pause);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().kind(), ToolError::Kind::BuildToolMissing);
  EXPECT_EQ(compiled.error().found(), MissingToolFound::at_step);
  // The platformio text ends in the `zav install-deps` hint.
  EXPECT_EQ(mcp::build_error_text(compiled.error()), "Executable not found: platformio not found — run `zav install-deps`");
  sandbox.set_env("ZAV_BUILD_BACKEND", "arduino");
  // The sketch and port paths do not exist. The missing tool is reported anyway, and no path error
  // comes first.
  auto uploaded = upload_with_progress("/w/blink", "arduino:avr:uno", "/dev/x", on_line, kUploadPauses, hook, record_pause);
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().backend(), BuildBackendKind::arduino);
  // At the step, the arduino-cli text starts with an install hint, not the `zav install-deps`
  // wording that platformio gets above.
  EXPECT_EQ(mcp::build_error_text(uploaded.error()).rfind("Executable not found: arduino-cli not found. Install from ", 0),
            0u);
  // A missing tool is neither streamed nor retried.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(pauses.empty());
}

TEST_F(BuildStepsTest, ArduinoCliStepsUseTheOutputAndInputFolders) {
  sandbox.set_env("ZAV_BUILD_BACKEND", "arduino");
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  fs::path sketch = sandbox.bench.root() / "work" / "blink";
  fs::create_directories(sketch);
  fs::copy_file(test::fixtures_dir() / "sketches" / "blink" / "blink.ino", sketch / "blink.ino");
  // The build folder is named after the fqbn with ':' replaced by '.', for example arduino:avr:uno
  // gives arduino.avr.uno.
  fs::path build = sketch / "build" / "arduino.avr.uno";
  // Empty pause spans are enough here because no attempt fails.
  EXPECT_EQ(*compile_with_progress(sketch, "arduino:avr:uno", on_line, {}, hook, record_pause), 0);
  EXPECT_EQ(*upload_with_progress(sketch, "arduino:avr:uno", port().string(), on_line, {}, hook, record_pause), 0);
  auto calls = fake_calls(sandbox.bench, "arduino-cli");
  ASSERT_EQ(calls.size(), 2u);
  // The streamed compile passes --output-dir and carries the fqbn in a -DZAV_FQBN_TOKEN build
  // property.
  EXPECT_EQ(calls[0].args, (Args{"compile", "--fqbn", "arduino:avr:uno", "--build-property",
                                 "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN=arduino:avr:uno", "--output-dir",
                                 build.string(), sketch.string()}));
  // The upload reads from the same folder through --input-dir, so it flashes what the compile just
  // wrote.
  EXPECT_EQ(calls[1].args, (Args{"upload", "--fqbn", "arduino:avr:uno", "--port", port().string(), "--input-dir",
                                 build.string(), sketch.string()}));
  // The fake logs the image it was given, which is the hex named after the sketch's main file.
  EXPECT_EQ(test::fake_uploads(sandbox.bench).at(0)["image"], (build / "blink.ino.hex").string());
}

TEST_F(BuildStepsTest, BackEndChosenOnceServesEveryAttempt) {
  install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
  fs::path folder = project("blink");
  test::set_fake_scenario(sandbox.bench, R"({"pio.compile": [{"code": 1, "stderr": "timed out\n"}]})");
  // The hook switches the environment's back end between the attempts; the run keeps the one it was given.
  TransientHook switch_backend = [this](const std::string&) { sandbox.set_env("ZAV_BUILD_BACKEND", "arduino"); };
  // The run is given pio_backend() directly, and "timed out" counts as transient, so there is
  // exactly one retry.
  auto run = run_build_step(pio_backend(), BuildStep::compile_for_upload, RunMode::streamed, {folder, "uno", ""},
                            progress(switch_backend), record_pause);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->code, 0);
  auto calls = fake_calls(sandbox.bench);
  // Both attempts went to pio, even though the hook had already switched the environment to
  // arduino before the second one.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "pio");
  EXPECT_EQ(calls[1].tool, "pio");
}

// In captured mode the failure is retried in the same way as in streamed mode. The run's output is
// that of the last, successful attempt.
TEST_F(BuildStepsTest, CapturedRunsRetryAlikeAndKeepTheLastOutput) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.compile": [{"code": 1, "stderr": "could not open port\n"}]})");
  auto run = run_build_step(pio_backend(), BuildStep::compile, RunMode::captured, {project("blink"), "uno", ""},
                            progress(hook), record_pause);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->output.rfind("Processing zav", 0), 0u) << run->output;
  // The hook receives the failing stderr with its newline removed.
  EXPECT_EQ(hook_texts, std::vector<std::string>{"could not open port"});
  EXPECT_EQ(pauses, std::vector<double>{1.0});
  // In captured mode only the retry notice reaches the line callback; the tool's own output does
  // not.
  EXPECT_EQ(lines, std::vector<std::string>{"[zav] transient failure (rc=1); retrying in 1s (attempt 2/3)…"});
}

}  // namespace
}  // namespace zav::tools
