// zav run from a terminal, as a user runs it: Ctrl+C during a build ends the
// build tool too, and a tool that asks a question at the terminal gets the
// typed answer instead of being stopped.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fake_tools.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `zav` on a fresh pseudo-terminal that is its controlling terminal, with zav
// in the terminal's foreground, as a shell would start it.
class TerminalRun {
 public:
  enum class Mode { terminal, detached };
  TerminalRun(const ZavBench& bench, const std::vector<std::string>& args, Mode mode = Mode::terminal) {
    std::vector<std::string> argv_text = {zav_binary().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (const auto& [key, value] : bench.env) env_text.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (mode == Mode::terminal) {
      pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    } else {
      // No terminal at all: a session of its own, input from the null device,
      // output into a pipe read here.
      int out[2];
      if (::pipe(out) != 0) return;
      pid_ = ::fork();
      if (pid_ == 0) {
        ::setsid();
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
      } else {
        ::close(out[1]);
        master_ = out[0];
      }
    }
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }
  void signal(int signal_number) { ::kill(pid_, signal_number); }
  void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads the terminal until zav ends or `limit` passes; the wait status, or
  // nothing when zav is still running.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      drain(50ms);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        drain(0ms);
        return status;
      }
    }
    return std::nullopt;
  }
  const std::string& screen() const { return screen_; }

 private:
  void drain(std::chrono::milliseconds wait_for) {
    pollfd pfd{master_, POLLIN, 0};
    while (::poll(&pfd, 1, static_cast<int>(wait_for.count())) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      screen_.append(buffer, static_cast<size_t>(n));
      wait_for = 0ms;
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string screen_;
};

// The process id the fake tool left for `step`, once it is running.
std::optional<pid_t> running_tool(const ZavBench& bench, const std::string& step, std::chrono::seconds limit) {
  fs::path pid_file = bench.root() / "fake" / "state" / (step + ".pid");
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(pid_file, ec)) {
      std::string text = read_file(pid_file);
      if (!text.empty()) return static_cast<pid_t>(std::stol(text));
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool process_gone(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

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
  auto tool = running_tool(bench, "pio.upload", 120s);
  ASSERT_TRUE(tool) << "the upload never started:\n" << run.screen();
  run.type("\x03");
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "zav went on after Ctrl+C:\n" << run.screen();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
  EXPECT_TRUE(process_gone(*tool, 20s)) << "the upload tool outlived Ctrl+C";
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
    auto tool = running_tool(fresh, "pio.upload", 120s);
    ASSERT_TRUE(tool) << run.screen();
    run.signal(signal_number);
    auto status = run.wait(60s);
    ASSERT_TRUE(status) << run.screen();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << "status " << *status;
    EXPECT_TRUE(process_gone(*tool, 20s)) << "the upload tool outlived signal " << signal_number;
  }
}

TEST_F(TerminalSignals, AToolThatAsksAtTheTerminalGetsTheTypedAnswer) {
  set_fake_scenario(bench, R"({"pio.upload": [{"ask": "Erase flash first? [y/N] ", "code": 0}]})");
  TerminalRun run(bench, flash_args());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(running_tool(bench, "pio.upload", 120s)) << run.screen();
  run.type("y\n");
  auto status = run.wait(60s);
  ASSERT_TRUE(status) << "zav hangs while the tool waits for the terminal:\n" << run.screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.screen();
  EXPECT_NE(run.screen().find("answer: y"), std::string::npos) << run.screen();
}

}  // namespace
}  // namespace zav::test
