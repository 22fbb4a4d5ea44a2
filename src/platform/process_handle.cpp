/*
 * Binds a process id to a Linux pidfd, so that inspecting and ending the process never reaches a
 * later process that reused the id. open makes the descriptor, and ended and wait_ended poll it,
 * since it turns readable once the process exits. executable and arguments read /proc by id, then
 * drop the result if the process has ended by then. end signals through the descriptor only.
 */
#include "platform/process_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zav::platform {
namespace fs = std::filesystem;
namespace {

Error os_error(int code) { return Error(std::strerror(code)); }

// The target of a /proc link; a replaced or removed executable reads with
// " (deleted)" after its path, which names the same program for our purpose.
Result<fs::path> read_proc_link(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (n < 0) return os_error(errno);
  std::string target(buffer, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";
  // The suffix is stripped only when something comes before it, so a target that is exactly "
  // (deleted)" stays as read.
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return fs::path(target);
}

}  // namespace

Result<fs::path> own_executable() { return read_proc_link("/proc/self/exe"); }

Result<ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) return os_error(ESRCH);
  // Called through syscall(), so a negative result leaves the reason in errno.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return os_error(errno);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return ProcessHandle(pid, fd);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  // The moved-from handle keeps its pid but no descriptor, so its destructor closes nothing.
  other.pidfd_ = -1;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<fs::path> ProcessHandle::executable() const {
  auto path = read_proc_link("/proc/" + std::to_string(pid_) + "/exe");
  // Read while the handle's process still lives, so the id was still its own.
  if (ended()) return os_error(ESRCH);
  return path;
}

Result<std::vector<std::string>> ProcessHandle::arguments() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
  if (!in) return os_error(ESRCH);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (ended()) return os_error(ESRCH);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    // Each argument ends in a NUL, so "ls\0-l\0" yields "ls" and "-l" and the loop stops at the
    // end of the text; empty text gives no arguments.
    start = end + 1;
  }
  return args;
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds limit) const {
  pollfd pfd{pidfd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&pfd, 1, static_cast<int>(limit.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool ProcessHandle::ended() const { return wait_ended(std::chrono::milliseconds(0)); }

Status ProcessHandle::end(std::chrono::milliseconds grace) {
  if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) != 0) return os_error(errno);
  // Once SIGTERM has been delivered, the result is success, whether or not the process is seen to
  // end after the forced kill.
  if (wait_ended(grace)) return Status::success();
  ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  wait_ended(grace);
  return Status::success();
}

}  // namespace zav::platform
