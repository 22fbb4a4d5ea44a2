#pragma once
// A running process that is not our child, named by its id: what program it
// runs, and ending it. The handle stays bound to the process it was opened on,
// so a number that a new process takes over in the meantime is never signalled.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::platform {

// The path of this program's own executable.
Result<std::filesystem::path> own_executable();

class ProcessHandle {
 public:
  // Fails when no process has that id (or it cannot be watched).
  static Result<ProcessHandle> open(pid_t pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  pid_t pid() const { return pid_; }
  // The executable it runs; fails when that cannot be read.
  Result<std::filesystem::path> executable() const;
  // Its arguments, the program name first.
  Result<std::vector<std::string>> arguments() const;
  // Whether it has ended (a process nobody reaped yet counts as ended).
  bool ended() const;
  // Asks it to end, and ends it by force when it is still there after
  // `grace`. Fails when it could not be signalled (it had already ended, or
  // belongs to someone else).
  Status end(std::chrono::milliseconds grace);

 private:
  ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  bool wait_ended(std::chrono::milliseconds limit) const;
  pid_t pid_;
  int pidfd_;
};

}  // namespace zav::platform
