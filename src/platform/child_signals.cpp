#include "platform/child_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace zav::platform {
namespace {

// Groups of the tools running now; 0 marks a free slot. Read by the signal
// handler, so plain atomics and no allocation.
std::array<std::atomic<pid_t>, 64> running_groups{};
// The group that holds the terminal's foreground, or 0.
std::atomic<pid_t> terminal_holder{0};

constexpr std::array<int, 3> kForwarded = {SIGINT, SIGTERM, SIGHUP};

void forward_and_end(int signal_number) {
  for (auto& slot : running_groups) {
    pid_t group = slot.load();
    if (group > 0) ::kill(-group, signal_number);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_forwarding_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal_number : kForwarded) {
      struct sigaction previous {};
      ::sigaction(signal_number, nullptr, &previous);
      // A signal this process was started to ignore stays ignored.
      if (previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = forward_and_end;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

bool owns_terminal_foreground() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Setting the foreground from a background group raises SIGTTOU unless it is
// blocked.
void set_foreground(pid_t group) {
  sigset_t block, old;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  ::tcsetpgrp(STDIN_FILENO, group);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void child_group_started(pid_t group, bool reads_terminal) {
  install_forwarding_once();
  for (auto& slot : running_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) break;
  }
  if (!reads_terminal || !owns_terminal_foreground()) return;
  pid_t none = 0;
  if (!terminal_holder.compare_exchange_strong(none, group)) return;
  set_foreground(group);
  // A read of the terminal before the hand-over stopped the tool: wake it.
  ::kill(-group, SIGCONT);
}

void child_group_ended(pid_t group, int wait_status) {
  for (auto& slot : running_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) break;
  }
  pid_t holder = group;
  if (!terminal_holder.compare_exchange_strong(holder, 0)) return;
  set_foreground(::getpgrp());
  if (WIFSIGNALED(wait_status)) {
    int signal_number = WTERMSIG(wait_status);
    if (signal_number == SIGINT || signal_number == SIGQUIT) {
      // The user's Ctrl+C went to the tool alone; it was meant for us too.
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
    }
  }
}

}  // namespace zav::platform
