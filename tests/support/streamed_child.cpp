/*
 * Forks a child in a new process group with standard input from /dev/null and standard output and
 * error on pipes. A thread polls both pipes, handing each output piece to the reader and appending
 * error text to err_. stop kills the group, reaps the child and joins the thread.
 */
#include "support/streamed_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/exec_args.h"

namespace zav::test {

StreamedChild::StreamedChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             Reader reader)
    : reader_(std::move(reader)) {
  // The argument and environment arrays are built before fork, so the child only calls dup2,
  // execve and _exit.
  const ExecArgs exec(argv, env);
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of exec'd programs; dup2 onto descriptors 0-2 clears the
  // flag there.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(exec.program(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(null);
  ::close(out[1]);
  ::close(err[1]);
  thread_ = std::thread([this, out = out[0], err = err[0]] { read_output(out, err); });
}

StreamedChild::~StreamedChild() { stop(); }

void StreamedChild::read_output(int out, int err) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  char buffer[65536];
  // Runs until both pipes reach end of file or fail, which needs every holder of a write end to be
  // gone.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !p.revents) continue;
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(p.fd);
        p.fd = -1;  // poll leaves a negative descriptor alone
      } else if (&p == &fds[0]) {
        reader_(std::string_view(buffer, static_cast<size_t>(n)));
      } else {
        err_.append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

bool StreamedChild::ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT checks for exit without reaping, leaving the child a zombie.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

std::string StreamedChild::stop() {
  if (!reaped_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (thread_.joinable()) thread_.join();
  return err_;
}

}  // namespace zav::test
