#pragma once
// Interactive signals and the terminal for the tools we run. A piped tool runs
// in a process group of its own (so a time-limit can end everything it
// started), which would otherwise keep Ctrl+C away from it and stop it the
// moment it reads the terminal. While tools run:
// - SIGINT, SIGTERM and SIGHUP sent to this process are passed on to their
//   groups by the process's one handler (ending_signals.h), and this process
//   then ends by the signal's default action, as it would with no handler;
// - when this process owns the terminal's foreground, one tool at a time gets
//   the foreground, as a shell gives it to a job: it can read the terminal,
//   and Ctrl+C reaches it; when it ends by Ctrl+C (or Ctrl+\), this process
//   takes the terminal back and ends the same way.

#include <sys/types.h>

namespace zav::platform {

// Call right after the tool's group `group` was started; `reads_terminal` when
// its standard input is ours.
void child_group_started(pid_t group, bool reads_terminal);

// Call once the tool was reaped, with the wait status; may end this process
// when the tool ended by an interactive signal while it held the terminal.
void child_group_ended(pid_t group, int wait_status);

}  // namespace zav::platform
