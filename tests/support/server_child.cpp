/*
 * Runs a server as a forked child and watches it from the test. The constructor opens the output
 * files and forks; the child leads its own process group, redirects its standard streams and
 * applies limits before exec. The parent reaps it by polling waitpid, probes its port with a
 * connect and reads the output files. The destructor kills the whole group unless the exit was
 * already reaped.
 */
#include "support/server_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/exec_args.h"
#include "support/sanitized_build.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;

ServerChild::ServerChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const fs::path& output_dir, ChildLimits limits)
    : out_path_(output_dir / "child.stdout"), err_path_(output_dir / "child.stderr") {
  // Built in the parent, so between fork and exec the child only uses what is already prepared.
  const ExecArgs exec(argv, env);
  // O_CLOEXEC keeps these descriptors from the exec'd program; the copies dup2 makes onto 0, 1 and
  // 2 lack the flag, so only the standard streams reach it.
  int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || null < 0) throw std::runtime_error("could not open the child's output files");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, setpgid makes it lead a group of its own, so the destructor's kill of the
  // negative pid also reaches any processes it starts.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The sanitizers reserve terabytes of address space before main: no
    // bound on it lets their build start at all.
    if (limits.address_space && !kSanitizedBuild) {
      const rlimit bytes{*limits.address_space, *limits.address_space};
      // Exit code 126 marks a limit that could not be applied, apart from 127 for a failed exec.
      if (::setrlimit(RLIMIT_AS, &bytes) != 0) ::_exit(126);
    }
    if (limits.open_files) {
      const rlimit files{*limits.open_files, *limits.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
    }
    ::execve(exec.program(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  ::close(null);
}

ServerChild::~ServerChild() {
  // Only a child not yet reaped is killed; once wait_for_exit has set status_, the pid may already
  // belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> ServerChild::wait_for_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its code, a signal 128 plus its number, as a shell reports it; SIGKILL
      // (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // With a zero limit the loop checks once and returns, which wait_until_listening and
    // stderr_line use as a non-blocking probe.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool ServerChild::wait_until_listening(uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (loopback_port_open(port)) return true;
    // A child that exits before it listens ends the wait at once rather than after the whole
    // limit.
    if (wait_for_exit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ServerChild::stdout_text() const { return read_file(out_path_); }
std::string ServerChild::stderr_text() const { return read_file(err_path_); }

std::string ServerChild::stderr_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = stderr_text();
  // Stops at a newline anywhere in the text, at the deadline, or when the child has exited; the
  // whole text read so far is returned.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         !wait_for_exit(std::chrono::milliseconds(0))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = stderr_text();
  }
  return text;
}

bool loopback_port_open(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A failed socket leaves fd negative and skips the connect, giving false.
  bool open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  // With nothing listening, the kernel can pick the very port as the source
  // and connect the socket to itself; that is no server.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (open && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_port == addr.sin_port)
    open = false;
  if (fd >= 0) ::close(fd);
  return open;
}

bool ipv6_loopback_available() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // Binding to port 0 of ::1 shows the address exists without connecting to anything.
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

}  // namespace zav::test
