// Children the kernel ends with us: fork, a parent-death signal, exec.
#include "platform/bound_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_signals.h"
#include "platform/output_pipes.h"

namespace zav::platform {

namespace {

Error os_error(int code) { return Error(ErrorKind::io, std::strerror(code)); }

// Between fork and exec only async-signal-safe calls: the parent may have
// other threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, int fds[3], pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  for (int target = 0; target < 3; ++target) {
    int fd = fds[target] >= 0 ? fds[target] : ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0 || ::dup2(fd, target) < 0) break;
  }
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  ::execv(program, argv);
  ::_exit(errno == ENOENT ? 127 : 126);
}

}  // namespace

Result<pid_t> spawn_bound(const std::filesystem::path& program, const std::vector<std::string>& args, int stdin_fd,
                          int stdout_fd, int stderr_fd) {
  if (::access(program.c_str(), X_OK) != 0) return os_error(errno);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[3] = {stdin_fd, stdout_fd, stderr_fd};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return os_error(errno);
  if (pid == 0) exec_child(program.c_str(), argv.data(), fds, parent);
  // Set here too, so that the group exists before anyone signals it.
  ::setpgid(pid, pid);
  return pid;
}

Result<PipedChild> start_piped_bound(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto pipes = open_output_pipes();
  if (!pipes) return std::move(pipes).error();
  auto pid = spawn_bound(program, args, -1, pipes->out_write, pipes->err_write);
  if (!pid) {
    close_write_ends(*pipes);
    return std::move(pid).error();
  }
  child_group_started(*pid, false);
  return adopt_piped_child(*pid, std::move(*pipes));
}

}  // namespace zav::platform
