/*
 * Starts zav with the bench's environment, either under forkpty with master_ as the
 * pseudo-terminal master, or in a new session with output on a pipe whose read end becomes
 * master_. drain appends what master_ yields to screen_; wait and wait_for interleave drains with
 * non-blocking waitpid so the child's output keeps flowing while the test waits.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace zav::test {

using namespace std::chrono_literals;

TerminalRun::TerminalRun(const ZavBench& bench, const std::vector<std::string>& args, Mode mode) {
  std::vector<std::string> argv_text = {zav_binary().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [key, value] : bench.env) env_text.push_back(key + "=" + value);
  // The pointers refer into argv_text and env_text, which stay alive in this scope until execve.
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
    // If the pipe cannot be made, pid_ stays -1 and started() is false.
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
  // Both modes reach here in the child.
  if (pid_ == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalRun::~TerminalRun() {
  // Kills and reaps only a child that wait or wait_for has not already reaped.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void TerminalRun::signal(int signal_number) { ::kill(pid_, signal_number); }

void TerminalRun::hang_up() {
  drain(0ms);
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void TerminalRun::type(const std::string& keys) {
  ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
}

std::optional<int> TerminalRun::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    drain(50ms);
    int status = 0;
    // After reaping, one more drain collects output still buffered in the terminal or pipe.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      drain(0ms);
      return status;
    }
  }
  return std::nullopt;
}

bool TerminalRun::wait_for(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!seen(screen_)) {
    if (ended_ || std::chrono::steady_clock::now() >= deadline) return false;
    drain(50ms);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      drain(0ms);
      return seen(screen_);
    }
  }
  return true;
}

void TerminalRun::drain(std::chrono::milliseconds wait_for) {
  // After hang_up there is nothing to read, so it only sleeps, keeping the wait loops' pace.
  if (master_ < 0) {
    std::this_thread::sleep_for(wait_for);
    return;
  }
  pollfd pfd{master_, POLLIN, 0};
  // The first poll waits up to wait_for, later ones not at all, so it returns once output pauses;
  // a read of zero or an error also ends it.
  while (::poll(&pfd, 1, static_cast<int>(wait_for.count())) > 0) {
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    screen_.append(buffer, static_cast<size_t>(n));
    wait_for = 0ms;
  }
}

}  // namespace zav::test
