#include "platform/child_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/ending_signals.h"

namespace zav::platform {
namespace {

// The group that holds the terminal's foreground, or 0.
std::atomic<pid_t> terminal_holder{0};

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
  forward_signals_to(group);
  if (!reads_terminal || !owns_terminal_foreground()) return;
  pid_t none = 0;
  if (!terminal_holder.compare_exchange_strong(none, group)) return;
  set_foreground(group);
  // A read of the terminal before the hand-over stopped the tool: wake it.
  ::kill(-group, SIGCONT);
}

void child_group_ended(pid_t group, int wait_status) {
  stop_forwarding_to(group);
  pid_t holder = group;
  if (!terminal_holder.compare_exchange_strong(holder, 0)) return;
  set_foreground(::getpgrp());
  if (WIFSIGNALED(wait_status)) {
    int signal_number = WTERMSIG(wait_status);
    if (signal_number == SIGINT || signal_number == SIGQUIT) {
      // The user's Ctrl+C went to the tool alone; it was meant for us too.
      end_by_signal(signal_number);
    }
  }
}

}  // namespace zav::platform
