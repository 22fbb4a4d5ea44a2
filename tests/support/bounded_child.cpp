/*
 * Runs a test callback in a forked child and waits for it with a deadline. fork_running turns the
 * callback's return value into the child's exit code. answer_within polls the child with waitid
 * and WNOWAIT, so it can run a callback after the child has ended but before the reap; on timeout
 * it kills and reaps the child. text_within adds a pipe: the child writes its text, and the parent
 * drains the nonblocking read end between looks and once more after the end.
 */
#include "support/bounded_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace zav::test {

namespace {

pid_t fork_running(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Stays 125 when body throws, because the catch swallows the exception.
    int code = 125;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);  // no exit handlers: they belong to the test process
  }
  return pid;
}

// Waits for `pid` up to `limit`, calling `meanwhile` between looks and
// `ended` once it has ended, before it is reaped.
std::optional<int> answer_within(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& meanwhile,
                                 const std::function<void(pid_t)>& ended = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so /proc still shows it when `ended` runs; WNOHANG
    // makes the call return at once while the child runs.
    int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked != 0 && errno != EINTR) throw std::runtime_error("waitid failed");
    // info starts zeroed, and si_pid stays 0 while the child is still running.
    if (looked == 0 && info.si_pid == pid) break;
    // On timeout the child is killed and reaped here, so no zombie is left behind.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended) ended(pid);
  while (::waitpid(pid, &status, 0) != pid)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  // Examples: a child killed by SIGKILL (9) answers 137, and a body returning 3 answers 3.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

std::optional<int> exit_code_within(std::chrono::milliseconds limit, const std::function<int()>& body) {
  return answer_within(fork_running(body), limit, [] {});
}

std::optional<int> exit_code_within(std::chrono::milliseconds limit, const std::function<int()>& body,
                                    const std::function<void(pid_t)>& ended) {
  return answer_within(fork_running(body), limit, [] {}, ended);
}

std::optional<std::string> text_within(std::chrono::milliseconds limit, const std::function<std::string()>& body) {
  int fds[2];
  // Once the parent has closed its write end and the child has exited, reads get end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork_running([&] {
    ::close(fds[0]);
    const std::string text = body();
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      // A write that fails or writes nothing ends the child with 124 instead of looping.
      if (n <= 0) return 124;
      sent += static_cast<size_t>(n);
    }
    return 0;
  });
  ::close(fds[1]);
  // Drained while the child runs: a text longer than the pipe holds must not
  // stall it.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  std::string text;
  auto drain = [&] {
    char buffer[4096];
    // Reads until end of file (0) or until nothing is waiting (-1 with EAGAIN); EINTR retries.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
  };
  std::optional<int> answer = answer_within(pid, limit, drain);
  // The last drain picks up what the child wrote after the final look.
  drain();
  ::close(fds[0]);
  if (!answer) return std::nullopt;
  // A nonzero answer means the text may be incomplete; for example, a body that threw gives "<no
  // text: ended with 125>".
  if (*answer != 0) return "<no text: ended with " + std::to_string(*answer) + ">";
  return text;
}

}  // namespace zav::test
