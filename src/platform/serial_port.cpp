#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial_baud.h"

namespace zav::platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

int poll_once(int fd, short events, std::chrono::milliseconds timeout, short* revents) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  *revents = p.revents;
  return rc;
}

int configure(int fd, uint32_t baud) {
  termios tio {};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With O_NONBLOCK, VMIN 1 makes an empty read report EAGAIN, and a read of
  // zero bytes then means the line was hung up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  return set_serial_baud(fd, baud);
}

}  // namespace

Result<SerialPort> SerialPort::open(const std::string& name, uint32_t baud, std::chrono::milliseconds timeout) {
  if (baud == 0) return Error(system_text(EINVAL));
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error(system_text(errno));
  if (!::isatty(fd)) {
    int err = errno;
    ::close(fd);
    return Error(system_text(err));
  }
  // Exclusive like a COM port: later opens of the same device get EBUSY.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    int err = errno;
    ::close(fd);
    return Error(system_text(err));
  }
  if (int err = configure(fd, baud); err != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return Error(system_text(err));
  }
  return SerialPort(fd, name, timeout);
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)), timeout_(other.timeout_) {
  other.fd_ = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close_port();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    timeout_ = other.timeout_;
    other.fd_ = -1;
  }
  return *this;
}

SerialPort::~SerialPort() { close_port(); }

void SerialPort::close_port() {
  if (fd_ < 0) return;
  // The exclusive flag outlives the descriptor on a pseudo-terminal; clear it
  // so that the next open of the same port succeeds.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

SerialRead SerialPort::read(char* buffer, size_t capacity) {
  SerialRead result;
  short revents = 0;
  int rc = poll_once(fd_, POLLIN, timeout_, &revents);
  if (rc < 0) return {SerialRead::Kind::Failed, 0, system_text(errno)};
  if (rc == 0) return result;  // time-out
  if (revents & POLLNVAL) return {SerialRead::Kind::Failed, 0, system_text(EBADF)};
  ssize_t n = ::read(fd_, buffer, capacity);
  if (n > 0) return {SerialRead::Kind::Data, static_cast<size_t>(n), {}};
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return result;
  // A tty that was hung up (the device went away) reads as end of file.
  return {SerialRead::Kind::Failed, 0, system_text(n < 0 ? errno : EIO)};
}

Status SerialPort::write_all(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Error(system_text(errno));
    short revents = 0;
    int rc = poll_once(fd_, POLLOUT, timeout_, &revents);
    if (rc < 0) return Error(system_text(errno));
    if (rc == 0) return Error(system_text(ETIMEDOUT));
  }
  return Status::success();
}

Status SerialPort::set_dtr(bool active) {
  int bits = TIOCM_DTR;
  if (::ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &bits) != 0) return Error(system_text(errno));
  return Status::success();
}

}  // namespace zav::platform
