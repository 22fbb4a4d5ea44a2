/*
 * Plays a board on the peer side of a pseudo-terminal while the program under test opens the port
 * side by name. All three timed writers share write_until_stopped, which makes the peer
 * non-blocking for one run and restores its flags after; flood, send_until and stream differ only
 * in the piece each hands it. run_during_flood runs a flood on a second thread for as long as a
 * command runs. receive, unread_bytes and wait_until_drained look at the two directions of the
 * pair without blocking for long.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/serial_baud.h"

namespace zav::test {

PtyPair::PtyPair() {
  char name[256] = {};
  // openpty writes the port side's device path into name; that path is what port() gives out.
  if (::openpty(&peer_, &port_side_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  port_ = name;
  // Raw from the start, so bytes the peer sends before the program opens the
  // port are kept as they are.
  termios tio {};
  ::tcgetattr(port_side_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(port_side_, TCSANOW, &tio);
  ::fcntl(peer_, F_SETFD, FD_CLOEXEC);
  ::fcntl(port_side_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (port_side_ >= 0) ::close(port_side_);
  if (peer_ >= 0) ::close(peer_);
}

void PtyPair::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(peer_, bytes.data(), bytes.size());
    // EINTR retries the same write; a write of 0 bytes or any other error throws.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pty write failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// Writes the pieces that `next` hands out (given the count sent so far; an
// empty piece ends it) as fast as the peer takes them, until `stop` is set.
size_t write_until_stopped(int fd, const std::function<std::string_view(size_t)>& next, const std::atomic<bool>& stop) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t sent = 0;
  // next is asked again with the total sent so far, so after a partial write it hands out the
  // rest.
  for (std::string_view piece = next(0); !piece.empty() && !stop; piece = next(sent)) {
    ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return sent;
}

}  // namespace

size_t PtyPair::flood(size_t bytes, const std::atomic<bool>& stop) {
  const std::string filler(4096, 'U');
  return write_until_stopped(
      peer_, [&](size_t sent) { return std::string_view(filler).substr(0, std::min(filler.size(), bytes - sent)); },
      stop);
}

size_t PtyPair::send_until(std::string_view bytes, const std::atomic<bool>& stop) {
  return write_until_stopped(peer_, [&](size_t sent) { return bytes.substr(sent); }, stop);
}

void PtyPair::stream(std::string_view pattern, size_t bytes_per_second, const std::atomic<bool>& stop,
                     std::atomic<size_t>& sent) {
  const auto started = std::chrono::steady_clock::now();
  write_until_stopped(
      peer_,
      [&](size_t so_far) {
        // sent is updated before each piece is handed out, so it counts the bytes already written.
        sent = so_far;
        size_t allowed = SIZE_MAX;
        while (bytes_per_second > 0 && !stop) {
          const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
          // The allowance grows with time: at 11520 bytes per second, 0.5 s in allows 5760 bytes;
          // below that the loop sleeps 5 ms at a time.
          allowed = static_cast<size_t>(elapsed.count() * static_cast<double>(bytes_per_second));
          if (allowed > so_far) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Only reached while paced and stopped; with a rate of 0 the allowance stays SIZE_MAX and
        // this never ends the stream.
        if (allowed <= so_far) return std::string_view();  // stopped
        // The offset keeps the repeats continuous across pieces; a piece never runs past the end
        // of the pattern, and an empty pattern would divide by zero.
        const size_t at = so_far % pattern.size();
        return pattern.substr(at, std::min(pattern.size() - at, allowed - so_far));
      },
      stop);
}

std::string PtyPair::receive(std::chrono::milliseconds quiet) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{peer_, POLLIN, 0};
    // Stops at the first quiet gap of `quiet`, or when poll reports a hangup without data.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(peer_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int PtyPair::unread_bytes() const {
  int n = 0;
  // FIONREAD on the port side counts the bytes waiting in its input queue; -1 when the port is
  // closed or the call fails.
  if (port_side_ < 0 || ::ioctl(port_side_, FIONREAD, &n) != 0) return -1;
  return n;
}

bool PtyPair::wait_until_drained(std::chrono::milliseconds limit) const {
  // Bytes reach the port's queue a moment after the peer's write returns, so
  // the queue must stay empty for a while to count as drained.
  constexpr auto kSteady = std::chrono::milliseconds(150);
  auto end = std::chrono::steady_clock::now() + limit;
  // The maximum time point means the queue has not yet been seen empty.
  auto empty_since = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < end) {
    auto now = std::chrono::steady_clock::now();
    if (unread_bytes() == 0) {
      if (empty_since == std::chrono::steady_clock::time_point::max()) empty_since = now;
      if (now - empty_since >= kSteady) return true;
    } else {
      empty_since = std::chrono::steady_clock::time_point::max();
    }
    // Checked every 10 ms, so the queue must read empty over at least 150 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void PtyPair::unplug() {
  // Setting peer_ to -1 keeps the destructor from closing it a second time.
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
}

unsigned PtyPair::port_baud() const {
  uint32_t baud = 0;
  // 0 when the rate cannot be read.
  if (zav::platform::get_serial_baud(port_side_, &baud) != 0) return 0;
  return baud;
}

ProcessResult run_during_flood(PtyPair& board, size_t bytes, const std::function<ProcessResult()>& command) {
  std::atomic<bool> stop{false};
  // The flood runs on its own thread; end_flood sets stop and then joins it.
  std::thread flood([&] { board.flood(bytes, stop); });
  auto end_flood = [&] {
    stop = true;
    flood.join();
  };
  ProcessResult result;
  try {
    result = command();
  } catch (...) {
    end_flood();
    throw;
  }
  end_flood();
  return result;
}

}  // namespace zav::test
