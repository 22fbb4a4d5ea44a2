// Children driven over standard input and output: the pipes and the spawn.
#include "platform/duplex_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/bound_child.h"
#include "platform/child_signals.h"

namespace zav::platform {
using namespace std::chrono;

namespace {

Error os_error(int code) { return Error(ErrorKind::io, std::strerror(code)); }

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this
// process; it is held back on this thread and swallowed, and the write fails
// with EPIPE instead.
class SigpipeHeld {
 public:
  // With SIGPIPE blocked, a write to a closed pipe leaves the signal pending on this thread
  // instead of delivering it.
  SigpipeHeld() {
    sigset_t block;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeHeld() {
    if (broke_) {
      sigset_t pipe_only;
      ::sigemptyset(&pipe_only);
      ::sigaddset(&pipe_only, SIGPIPE);
      timespec none{};
      // A zero timeout takes pending SIGPIPEs without waiting. This must come before the old mask
      // is restored, which would otherwise deliver the pending signal and end the process.
      while (::sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void broke() { broke_ = true; }

 private:
  sigset_t old_{};
  bool broke_ = false;
};

}  // namespace

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void PipeWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status PipeWriter::write_all(std::string_view bytes) {
  // A closed writer fails as a broken pipe without touching any descriptor.
  if (fd_ < 0) return os_error(EPIPE);
  SigpipeHeld held;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      // Only EPIPE comes with a pending SIGPIPE, so only then does the destructor drain it.
      if (e == EPIPE) held.broke();
      return os_error(e);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<LineReader::Outcome> LineReader::read_line(std::string& line, steady_clock::time_point deadline) {
  for (;;) {
    // Lines already buffered are handed out before anything is read. Pending "a\nb" gives "a" and
    // keeps "b".
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return Outcome::line;
    }
    // After end of stream, a remainder such as "b" is given as a last line, and the call after
    // that answers `end`.
    if (ended_) {
      if (pending_.empty()) return Outcome::end;
      line = std::move(pending_);
      pending_.clear();
      return Outcome::line;
    }
    auto ready = pipe_.wait_readable(deadline);
    if (!ready) return std::move(ready).error();
    if (!*ready) return Outcome::timed_out;
    // Each read fills a fresh buffer of buffer_size_ bytes, and only the `*n` bytes read are kept.
    std::string buffer(buffer_size_, '\0');
    auto n = pipe_.read(buffer.data(), buffer.size());
    if (!n) return std::move(n).error();
    // A read of 0 bytes is end of stream, which the next pass of the loop acts on.
    if (*n == 0) ended_ = true;
    pending_.append(buffer.data(), *n);
  }
}

Result<DuplexChild> start_duplex(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 size_t buffer_size) {
  int in[2], out[2];
  // `in` becomes the child's input (we write in[1]) and `out` its output (we read out[0]).
  if (::pipe2(in, O_CLOEXEC) != 0) return os_error(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return os_error(e);
  }
  // Wrapped at once so that our ends close on every early return below.
  PipeWriter writer(in[1]);
  PipeReader reader(out[0]);

  // The child's ends are closed here whether or not the spawn worked. Only once no write end of
  // `out` stays open in this process does the reader see end of stream when the child exits.
  auto spawned = spawn_bound(program, args, in[0], out[1], -1);
  ::close(in[0]);
  ::close(out[1]);
  if (!spawned) return std::move(spawned).error();
  pid_t pid = *spawned;

  // Registered like every piped tool, so a signal that ends us ends it too.
  child_group_started(pid, false);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // Output is owned by the LineReader, so PipedChild gets empty readers. A failed pidfd_open is
  // passed on as -1.
  return DuplexChild{PipedChild(pid, pidfd < 0 ? -1 : pidfd, PipeReader(), PipeReader()), std::move(writer),
                     LineReader(std::move(reader), buffer_size)};
}

}  // namespace zav::platform
