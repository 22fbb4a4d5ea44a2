#pragma once
// The program's way to a board's serial port: which port and baud rate, the
// open with fixed settings, and three self-contained operations (timed
// capture, write, DTR reset) that each return one text and retry a failure
// that looks transient.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/serial_port.h"
#include "tools/retry.h"

namespace zav::tools {

inline constexpr uint32_t DEFAULT_SERIAL_BAUD = 9600;
inline constexpr std::chrono::milliseconds SERIAL_READ_TIMEOUT{100};
inline constexpr size_t SERIAL_READ_CHUNK = 256;
// Pauses in seconds after the first and the second failed attempt.
inline constexpr std::array<double, 2> SERIAL_RETRY_DELAYS{0.3, 0.8};
// Longest capture or monitor window accepted; far beyond any real use, far
// below what the clock can represent.
inline constexpr double MAX_SERIAL_WINDOW_SECS = 1e9;

// Why a port cannot be resolved or opened.
class PortError {
 public:
  enum class Kind { NoPort, ConfigUnreadable, Open };

  static PortError no_port() { return PortError(Kind::NoPort, {}, {}); }
  static PortError config_unreadable(std::string config_error) {
    return PortError(Kind::ConfigUnreadable, {}, std::move(config_error));
  }
  static PortError open(std::string port, std::string reason) {
    return PortError(Kind::Open, std::move(port), std::move(reason));
  }

  Kind kind() const { return kind_; }
  std::string text() const;
  Error to_error() const { return Error(text()); }

 private:
  PortError(Kind kind, std::string port, std::string detail)
      : kind_(kind), port_(std::move(port)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string port_;
  std::string detail_;
};

// The given port unchanged (even empty), else the configured default device's.
// The error's message is the PortError text.
Result<std::string> resolve_serial_port(const std::optional<std::string>& port);
// The given rate, else the configured one, else 9600.
uint32_t resolve_serial_baud(std::optional<uint32_t> baud);
// 8N1, no flow control, 100 ms read time-out. The error's message is the
// PortError::Open text.
Result<platform::SerialPort> open_serial_port(const std::string& port, uint32_t baud);

// How a failed attempt is judged and how the pause between attempts is spent.
struct SerialRetry {
  std::function<bool(const std::string& failure)> is_transient;
  SleepFn sleep;
};
SerialRetry default_serial_retry();

// Up to three attempts; a failure is retried after the pauses above while
// `retry.is_transient` says so. The result is the successful attempt's text or
// "ERROR: " and the last failure.
std::string run_serial_attempts(const std::function<Result<std::string>()>& attempt, const SerialRetry& retry);

// What the board sent during the window (lossy UTF-8), or "ERROR: ...".
std::string capture_serial(uint64_t duration_ms, const std::optional<std::string>& port,
                           std::optional<uint32_t> baud, const SerialRetry& retry = default_serial_retry());
// "OK: wrote {} byte(s) to {}" or "ERROR: ..."; a line feed is added unless the data ends with one.
std::string write_to_port(const std::string& data, const std::optional<std::string>& port,
                          std::optional<uint32_t> baud, const SerialRetry& retry = default_serial_retry());
// "OK: reset {} via DTR toggle" or "ERROR: ...".
std::string reset_via_dtr(const std::optional<std::string>& port, const SerialRetry& retry = default_serial_retry());

}  // namespace zav::tools
