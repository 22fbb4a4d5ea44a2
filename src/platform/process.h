#pragma once
// Child processes. Programs get their arguments as a list and never pass
// through a shell. A piped child runs in its own process group so that, when
// it has to be ended, the programs it started end with it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zav::platform {

// Looks a program up the way process creation does. A name that holds a '/'
// is a path and is returned as it is when something exists there. A bare name
// is searched in the absolute entries of PATH only: the working directory is
// never searched, and an empty or relative entry does not stand for it.
std::optional<std::filesystem::path> find_executable(std::string_view program);

// This process's id: names the work folders of one run.
long current_process_id();

// The read end of a pipe; closed when it goes out of scope.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Up to `size` bytes; 0 at the end of the stream; an error on a read failure.
  Result<size_t> read(char* buffer, size_t size);
  // Everything up to the end of the stream. A read failure ends the reading;
  // what came before it is kept.
  std::string read_to_end();
  // Waits until a read would not block (bytes, the end of the stream or an
  // error are ready): true then, false when `deadline` came first.
  Result<bool> wait_readable(std::chrono::steady_clock::time_point deadline);
  void close();

 private:
  int fd_ = -1;
};

enum class ExitWait { Exited, StillRunning };

// A started child whose standard output and standard error are pipes.
class PipedChild {
 public:
  PipedChild(pid_t pid, int pidfd, PipeReader out, PipeReader err);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  // Leaves the child alone; it is not waited for.
  ~PipedChild();

  pid_t pid() const { return pid_; }
  PipeReader take_stdout() { return std::move(stdout_); }
  PipeReader take_stderr() { return std::move(stderr_); }

  // Waits until the child has exited or `limit` has passed (no limit: waits
  // for as long as it runs). The child is not reaped, so its process group id
  // stays reserved for `kill_group`.
  Result<ExitWait> wait_for_exit(std::optional<std::chrono::milliseconds> limit);
  // Kills the child and every process left in its process group.
  void kill_group();
  // Waits for the child without limit and reaps it. Gives the exit status, or
  // 128 + the signal number for a child ended by a signal.
  Result<int> reap();

 private:
  pid_t pid_;
  int pidfd_;  // -1 when the system offers no process handle
  bool reaped_ = false;
  PipeReader stdout_;
  PipeReader stderr_;
};

// Where a piped child's standard input comes from: this process's, or the
// null device (the child sees an empty input and can never wait at a prompt).
enum class ChildStdin { inherit, empty };

// Starts `program` with `args` (args[0] included) in its own process group:
// standard input as asked, standard output and standard error piped, no
// other descriptor of this process passed on. The error is the system's text.
Result<PipedChild> start_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                               ChildStdin child_stdin = ChildStdin::inherit);

// Runs `program` with `args` (args[0] included) on this process's own standard
// streams, so its progress shows as it comes, and waits for it. Gives the exit
// status (128 + the signal number for a child ended by a signal).
Result<int> run_attached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts a child that outlives this program: its own session, standard input
// from the null device, standard output and standard error into `log_file`
// (appended to, or emptied first; a symbolic link or anything but a regular
// file there is refused, "/dev/null" itself excepted), not waited for. Gives
// its process id.
Result<pid_t> start_detached(const std::vector<std::string>& args, const std::filesystem::path& log_file,
                             bool append);

}  // namespace zav::platform
