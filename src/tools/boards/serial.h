#pragma once
// The program's way to a board's serial port: which port and baud rate, the
// open with fixed settings, and three self-contained operations (timed
// capture, write, DTR reset) that each return what happened, or why not, and
// retry a failure that looks transient.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config_snapshot.h"
#include "platform/serial_port.h"
#include "tools/run/retry.h"

namespace zav::tools {

inline constexpr uint32_t DEFAULT_SERIAL_BAUD = 9600;
inline constexpr std::chrono::milliseconds SERIAL_READ_TIMEOUT{100};
inline constexpr size_t SERIAL_READ_CHUNK = 256;
// Pauses in seconds after the first and the second failed attempt.
inline constexpr std::array<double, 2> SERIAL_RETRY_DELAYS{0.3, 0.8};
// Longest capture or monitor window accepted; far beyond any real use, far
// below what the clock can represent.
inline constexpr double MAX_SERIAL_WINDOW_SECS = 1e9;
// The most one capture holds. A board at 921,600 baud sends about 5.5 MB a
// minute, so only a flood (a broken board, a terminal that echoes) reaches
// it; the capture then stops reading and fails, rather than grow without end
// or hand back a text cut short.
inline constexpr size_t MAX_CAPTURE_BYTES = size_t{16} << 20;

// Why a serial operation failed: which port and what the system said. The
// words are the caller's.
class PortError {
 public:
  enum class Kind { NoPort, ConfigUnreadable, Open, Io, Reset, WindowTooLong, CaptureFull };

  static PortError no_port() { return PortError(Kind::NoPort, {}, {}); }
  static PortError config_unreadable(std::string config_error) {
    return PortError(Kind::ConfigUnreadable, {}, std::move(config_error));
  }
  static PortError open(std::string port, std::string reason) {
    return PortError(Kind::Open, std::move(port), std::move(reason));
  }
  // A read or write on an open port failed; the text is the system's alone.
  static PortError io(std::string reason) { return PortError(Kind::Io, {}, std::move(reason)); }
  static PortError reset(std::string port, std::string reason) {
    return PortError(Kind::Reset, std::move(port), std::move(reason));
  }
  static PortError window_too_long(uint64_t asked_ms, uint64_t limit_ms) {
    PortError error(Kind::WindowTooLong, {}, {});
    error.asked_ms_ = asked_ms;
    error.limit_ms_ = limit_ms;
    return error;
  }
  // The board sent more than `limit_bytes` within a window of `window_ms`.
  static PortError capture_full(uint64_t window_ms, size_t limit_bytes) {
    PortError error(Kind::CaptureFull, {}, {});
    error.asked_ms_ = window_ms;
    error.limit_bytes_ = limit_bytes;
    return error;
  }

  Kind kind() const { return kind_; }
  // The port of an open or reset that failed.
  const std::string& port() const { return port_; }
  // The system's reason, or why the configuration could not be read.
  const std::string& detail() const { return detail_; }
  // Of a window that is too long, or of a capture that filled up.
  uint64_t asked_ms() const { return asked_ms_; }
  uint64_t limit_ms() const { return limit_ms_; }
  size_t limit_bytes() const { return limit_bytes_; }
  // not_found without a port, invalid_input for a window too long or a full
  // capture, else io.
  ErrorKind error_kind() const;

 private:
  PortError(Kind kind, std::string port, std::string detail)
      : kind_(kind), port_(std::move(port)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string port_;
  std::string detail_;
  uint64_t asked_ms_ = 0;
  uint64_t limit_ms_ = 0;
  size_t limit_bytes_ = 0;
};

template <class T>
using SerialResult = Result<T, PortError>;

// A write that went through: the bytes sent (the added line feed counted) and where.
struct SerialWrite {
  size_t bytes = 0;
  std::string port;
};

// A DTR toggle that went through, on this port.
struct SerialReset {
  std::string port;
};

// The given port unchanged (even empty), else the configured default device's.
SerialResult<std::string> resolve_serial_port(const ConfigSnapshot& snapshot, const std::optional<std::string>& port);
// The given rate, else the configured one, else 9600.
uint32_t resolve_serial_baud(const ConfigSnapshot& snapshot, std::optional<uint32_t> baud);
// 8N1, no flow control, 100 ms read time-out.
SerialResult<platform::SerialPort> open_serial_port(const std::string& port, uint32_t baud);

// Opens a port for one attempt; the error text is the system's description.
using SerialOpenFn = std::function<Result<std::unique_ptr<platform::SerialLink>>(
    const std::string& port, uint32_t baud, std::chrono::milliseconds timeout)>;
Result<std::unique_ptr<platform::SerialLink>> open_system_serial_port(const std::string& port, uint32_t baud,
                                                                      std::chrono::milliseconds timeout);

// How a failed attempt is judged, how the pause between attempts (and the
// settle of a reset) is spent, and how each attempt opens the port.
struct SerialRetry {
  std::function<bool(const std::string& failure)> is_transient;
  SleepFn sleep;
  SerialOpenFn open = open_system_serial_port;
};
SerialRetry default_serial_retry();

// Up to three attempts; a failure is retried after the pauses above while
// `retry.is_transient` says so of the system's reason. The result is the successful
// attempt's or the last failure.
template <class Attempt>
auto run_serial_attempts(const Attempt& attempt, const SerialRetry& retry) -> decltype(attempt()) {
  const size_t attempts = SERIAL_RETRY_DELAYS.size() + 1;
  for (size_t i = 0;; ++i) {
    auto outcome = attempt();
    if (outcome) return outcome;
    if (i + 1 == attempts || !retry.is_transient(outcome.error().detail())) return outcome;
    retry.sleep(SERIAL_RETRY_DELAYS[i]);
  }
}

// What the board sent during the window (lossy UTF-8), or CaptureFull once it
// has sent more than MAX_CAPTURE_BYTES. A port or rate left out is the
// configured one.
SerialResult<std::string> capture_serial(const ConfigSnapshot& snapshot, uint64_t duration_ms, const std::optional<std::string>& port,
                                         std::optional<uint32_t> baud,
                                         const SerialRetry& retry = default_serial_retry());
// A line feed is added unless the data ends with one.
SerialResult<SerialWrite> write_to_port(const ConfigSnapshot& snapshot, const std::string& data, const std::optional<std::string>& port,
                                        std::optional<uint32_t> baud,
                                        const SerialRetry& retry = default_serial_retry());
// Drops DTR, then raises it again, each followed by a short settle.
SerialResult<SerialReset> reset_via_dtr(const ConfigSnapshot& snapshot, const std::optional<std::string>& port,
                                        const SerialRetry& retry = default_serial_retry());

}  // namespace zav::tools
