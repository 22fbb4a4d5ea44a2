/*
 * Captures from, writes to and DTR-resets a serial port, each through run_serial_attempts with a
 * SerialRetry that supplies the opener, the sleep and the transient-failure test. Every public
 * entry first resolves the port (the explicit argument, else the configured default) and usually
 * the baud. It then hands a one-attempt lambda to run_serial_attempts; each attempt opens the port
 * itself, so a repeated attempt starts on a new link. Failures are PortError values, and
 * error_kind maps each of them to an ErrorKind.
 */
#include "tools/boards/serial.h"

#include "base/utf8.h"

namespace zav::tools {
namespace {

constexpr std::chrono::milliseconds kResetOpenTimeout{1000};
constexpr double kDtrSettleSecs = 0.05;
// The window limit in milliseconds: a limit of 60 s would give 60000.
constexpr uint64_t kMaxCaptureMs = static_cast<uint64_t>(MAX_SERIAL_WINDOW_SECS) * 1000;

// The opener's error becomes a PortError::open naming the port.
SerialResult<std::unique_ptr<platform::SerialLink>> open_for_attempt(const SerialRetry& retry, const std::string& port,
                                                                     uint32_t baud) {
  auto opened = retry.open(port, baud, SERIAL_READ_TIMEOUT);
  if (!opened) return PortError::open(port, opened.error().message());
  return std::move(opened).value();
}

// The window starts when this attempt has the port open: a retried capture gets a whole one.
SerialResult<std::string> capture_once(const SerialRetry& retry, const std::string& port, uint32_t baud,
                                       uint64_t duration_ms) {
  auto opened = open_for_attempt(retry, port, baud);
  if (!opened) return std::move(opened).error();
  platform::SerialLink& serial = **opened;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
  std::string bytes;
  char chunk[SERIAL_READ_CHUNK];
  // The deadline is checked only between reads, so a read blocking up to SERIAL_READ_TIMEOUT can
  // carry the capture past end. Reads that bring no data just loop.
  while (std::chrono::steady_clock::now() < end) {
    platform::SerialRead read = serial.read(chunk, sizeof chunk);
    if (read.kind == platform::SerialRead::Kind::Failed) return PortError::io(read.error);
    if (read.kind != platform::SerialRead::Kind::Data) continue;
    // Written as a subtraction so the test cannot overflow. bytes.size() never exceeds
    // MAX_CAPTURE_BYTES because every append is checked first. Going over the cap fails the whole
    // capture instead of truncating it.
    if (read.count > MAX_CAPTURE_BYTES - bytes.size()) return PortError::capture_full(duration_ms, MAX_CAPTURE_BYTES);
    bytes.append(chunk, read.count);
  }
  // The raw bytes are converted to text only once the window has ended.
  return to_utf8_lossy(bytes);
}

SerialResult<SerialWrite> write_once(const SerialRetry& retry, const std::string& port, uint32_t baud,
                                     const std::string& payload) {
  auto opened = open_for_attempt(retry, port, baud);
  if (!opened) return std::move(opened).error();
  if (Status written = (*opened)->write_all(payload); !written) return PortError::io(written.error().message());
  // The count includes the newline that write_to_port may have appended.
  return SerialWrite{payload.size(), port};
}

// Opens at DEFAULT_SERIAL_BAUD whatever the configuration says, since only the DTR line is driven.
// DTR is dropped, held 0.05 s, raised, then held 0.05 s again. The link is released when the
// function returns.
SerialResult<SerialReset> reset_once(const std::string& port, const SerialRetry& retry) {
  auto opened = retry.open(port, DEFAULT_SERIAL_BAUD, kResetOpenTimeout);
  if (!opened) return PortError::reset(port, opened.error().message());
  if (Status low = (*opened)->set_dtr(false); !low) return PortError::reset(port, low.error().message());
  retry.sleep(kDtrSettleSecs);
  if (Status high = (*opened)->set_dtr(true); !high) return PortError::reset(port, high.error().message());
  retry.sleep(kDtrSettleSecs);
  return SerialReset{port};
}

}  // namespace

// NoPort maps to not_found, and an overlong window or a full capture to invalid_input. Every other
// kind falls through to io.
ErrorKind PortError::error_kind() const {
  switch (kind_) {
    case Kind::NoPort:
      return ErrorKind::not_found;
    case Kind::WindowTooLong:
    case Kind::CaptureFull:
      return ErrorKind::invalid_input;
    case Kind::ConfigUnreadable:
    case Kind::Open:
    case Kind::Io:
    case Kind::Reset:
      break;
  }
  return ErrorKind::io;
}

SerialResult<std::string> resolve_serial_port(const ConfigSnapshot& snapshot, const std::optional<std::string>& port) {
  // An explicit port wins even when the configuration failed to load. A configured empty string
  // counts as no port.
  if (port) return *port;
  if (snapshot.load_error) return PortError::config_unreadable(snapshot.load_error->message());
  const std::optional<std::string>& configured = snapshot.config.default_device.port;
  if (!configured || configured->empty()) return PortError::no_port();
  return *configured;
}

uint32_t resolve_serial_baud(const ConfigSnapshot& snapshot, std::optional<uint32_t> baud) {
  if (baud) return *baud;
  // An unreadable configuration falls back to DEFAULT_SERIAL_BAUD instead of failing, unlike
  // resolve_serial_port.
  return snapshot.load_error ? DEFAULT_SERIAL_BAUD : snapshot.config.default_device.baud;
}

SerialResult<platform::SerialPort> open_serial_port(const std::string& port, uint32_t baud) {
  auto opened = platform::SerialPort::open(port, baud, SERIAL_READ_TIMEOUT);
  if (!opened) return PortError::open(port, opened.error().message());
  return std::move(opened).value();
}

Result<std::unique_ptr<platform::SerialLink>> open_system_serial_port(const std::string& port, uint32_t baud,
                                                                      std::chrono::milliseconds timeout) {
  auto opened = platform::SerialPort::open(port, baud, timeout);
  if (!opened) return std::move(opened).error();
  // Wrapped as the SerialLink interface that SerialRetry::open returns.
  return std::unique_ptr<platform::SerialLink>(std::make_unique<platform::SerialPort>(std::move(opened).value()));
}

SerialRetry default_serial_retry() {
  return {is_transient_failure, sleep_seconds, open_system_serial_port};
}

SerialResult<std::string> capture_serial(const ConfigSnapshot& snapshot, uint64_t duration_ms, const std::optional<std::string>& port,
                                         std::optional<uint32_t> baud, const SerialRetry& retry) {
  // The window is checked before the port is resolved, so an overlong request fails even when no
  // port is configured.
  if (duration_ms > kMaxCaptureMs) return PortError::window_too_long(duration_ms, kMaxCaptureMs);
  auto resolved = resolve_serial_port(snapshot, port);
  if (!resolved) return std::move(resolved).error();
  uint32_t rate = resolve_serial_baud(snapshot, baud);
  // The lambda captures by reference; resolved and rate outlive the run_serial_attempts call.
  return run_serial_attempts([&] { return capture_once(retry, *resolved, rate, duration_ms); }, retry);
}

SerialResult<SerialWrite> write_to_port(const ConfigSnapshot& snapshot, const std::string& data, const std::optional<std::string>& port,
                                        std::optional<uint32_t> baud, const SerialRetry& retry) {
  auto resolved = resolve_serial_port(snapshot, port);
  if (!resolved) return std::move(resolved).error();
  uint32_t rate = resolve_serial_baud(snapshot, baud);
  // A newline is appended unless the data already ends in one: "ping" -> "ping\n", and empty data
  // -> "\n".
  std::string payload = !data.empty() && data.back() == '\n' ? data : data + "\n";
  return run_serial_attempts([&] { return write_once(retry, *resolved, rate, payload); }, retry);
}

SerialResult<SerialReset> reset_via_dtr(const ConfigSnapshot& snapshot, const std::optional<std::string>& port, const SerialRetry& retry) {
  auto resolved = resolve_serial_port(snapshot, port);
  if (!resolved) return std::move(resolved).error();
  return run_serial_attempts([&] { return reset_once(*resolved, retry); }, retry);
}

}  // namespace zav::tools
