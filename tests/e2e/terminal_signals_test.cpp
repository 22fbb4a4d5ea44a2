// zav run from a terminal, as a user runs it: Ctrl+C during a build ends the
// build tool too, and a tool that asks a question at the terminal gets the
// typed answer instead of being stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/ended_process.h"
#include "support/fake_tools.h"
#include "support/terminal_run.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
using namespace std::chrono_literals;

class TerminalSignals : public ::testing::Test {
 protected:
  ZavBench bench;
  TerminalSignals() {
    install_fake_tools(bench, {"pio"});
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_BUILD_BACKEND"] = "platformio";
  }
  std::vector<std::string> flash_args() {
    return {"flash", copy_sketch_fixture(bench, "blink").string(), "--board", "esp32dev", "--port",
            fake_port_file(bench).string()};
  }
};

TEST_F(TerminalSignals, CtrlCDuringAnUploadEndsTheToolToo) {
  set_fake_scenario(bench, R"({"pio.upload": [{"sleep": 300}]})");
  TerminalRun run(bench, flash_args());
  ASSERT_TRUE(run.started());
  auto tool = running_fake_step(bench, "pio.upload", 120s);
  ASSERT_TRUE(tool) << "the upload never started:\n" << run.screen();
  run.type("\x03");
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "zav went on after Ctrl+C:\n" << run.screen();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
  EXPECT_TRUE(process_ends_within(*tool, 20s)) << "the upload tool outlived Ctrl+C";
}

// A `kill` sent to zav, or the hang-up of a session it runs in, reaches the
// tool's group as well (without a terminal that could pass it on).
TEST_F(TerminalSignals, TerminationOfZavIsPassedOnToTheTool) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    ZavBench fresh;
    install_fake_tools(fresh, {"pio"});
    fresh.env["ZAV_NO_AUTO_UPDATE"] = "1";
    fresh.env["ZAV_NO_NUDGE"] = "1";
    set_fake_scenario(fresh, R"({"pio.upload": [{"sleep": 300}]})");
    TerminalRun run(fresh, {"flash", copy_sketch_fixture(fresh, "blink").string(), "--board", "esp32dev", "--port",
                            fake_port_file(fresh).string()},
                    TerminalRun::Mode::detached);
    ASSERT_TRUE(run.started());
    auto tool = running_fake_step(fresh, "pio.upload", 120s);
    ASSERT_TRUE(tool) << run.screen();
    run.signal(signal_number);
    auto status = run.wait(60s);
    ASSERT_TRUE(status) << run.screen();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << "status " << *status;
    EXPECT_TRUE(process_ends_within(*tool, 20s)) << "the upload tool outlived signal " << signal_number;
  }
}

TEST_F(TerminalSignals, AToolThatAsksAtTheTerminalGetsTheTypedAnswer) {
  set_fake_scenario(bench, R"({"pio.upload": [{"ask": "Erase flash first? [y/N] ", "code": 0}]})");
  TerminalRun run(bench, flash_args());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(running_fake_step(bench, "pio.upload", 120s)) << run.screen();
  run.type("y\n");
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "zav hangs while the tool waits for the terminal:\n" << run.screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.screen();
  EXPECT_NE(run.screen().find("answer: y"), std::string::npos) << run.screen();
}

}  // namespace
}  // namespace zav::test
