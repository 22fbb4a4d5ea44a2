#pragma once
// The one handler of SIGINT, SIGTERM and SIGHUP for the whole process. Each
// of them first removes every guarded file, then passes the signal on to the
// process groups of the tools running now, then ends this process by the
// signal's default action, so the exit looks as it would with no handler.
// One handler for every part that needs one, so no part can replace
// another's, whatever order they came in. A signal the process was started
// to ignore stays ignored; a handler that was there before ours runs in place
// of the default action.

#include <sys/types.h>

#include <filesystem>

namespace zav::platform {

// A file that must not outlive this process when one of the signals ends it.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int slot_ = -1;  // none for a path too long or when every slot was taken: the file is not guarded
};

// A running tool's process group, to pass the signals on to until it ended.
void forward_signals_to(pid_t group);
void stop_forwarding_to(pid_t group);

// What the handler does, for a caller that learned of `signal_number` another
// way (a tool that held the terminal ended by it): removes, passes on, and
// ends this process by the default action.
void end_by_signal(int signal_number);

}  // namespace zav::platform
