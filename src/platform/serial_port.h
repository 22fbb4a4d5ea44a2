#pragma once
// One open serial port: 8 data bits, no parity, 1 stop bit, no flow control,
// raw bytes, reads that wait at most the port's time-out. The port is opened
// exclusively, so a second opener fails while we hold it. Works on real
// serial devices and on pseudo-terminals.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>

#include "base/error.h"

namespace zav::platform {

struct SerialRead {
  enum class Kind { Data, TimedOut, Failed };
  Kind kind = Kind::TimedOut;
  size_t count = 0;   // bytes placed in the buffer (Data)
  std::string error;  // the system's description (Failed)
};

// What the serial operations need of an open port: the system's port below,
// a recording one where a test must see the order of line changes.
class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Up to `capacity` bytes; waits at most the time-out for the first byte.
  virtual SerialRead read(char* buffer, size_t capacity) = 0;
  // The whole byte string; waits at most the time-out whenever the driver's
  // buffer is full.
  virtual Status write_all(std::string_view bytes) = 0;
  virtual Status set_dtr(bool active) = 0;
};

class SerialPort final : public SerialLink {
 public:
  // The error text is the system's description of the failure.
  static Result<SerialPort> open(const std::string& name, uint32_t baud, std::chrono::milliseconds timeout);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  const std::string& name() const { return name_; }

  SerialRead read(char* buffer, size_t capacity) override;
  Status write_all(std::string_view bytes) override;
  Status set_dtr(bool active) override;

 private:
  SerialPort(int fd, std::string name, std::chrono::milliseconds timeout)
      : fd_(fd), name_(std::move(name)), timeout_(timeout) {}
  void close_port();

  int fd_ = -1;
  std::string name_;
  std::chrono::milliseconds timeout_;
};

}  // namespace zav::platform
