/*
 * Finds a port and a baud rate, then runs one of three one-shot attempts (a timed capture, a
 * write, a DTR toggle) through run_serial_attempts, which turns every outcome into a single text.
 * Each attempt opens the port afresh, so a retry always works with a new handle. The port and rate
 * are resolved once, before the first attempt, so a resolve failure is reported at once and never
 * retried. The SerialRetry passed in decides which failures are retried and spends every pause,
 * including the DTR settle pauses.
 */
#include "tools/serial.h"

#include <fmt/format.h>

#include "config/config.h"
#include "base/utf8.h"

namespace zav::tools {
namespace {

constexpr std::chrono::milliseconds kResetOpenTimeout{1000};
constexpr double kDtrSettleSecs = 0.05;
// 1e9 s times 1000 gives 1e12 ms, well inside uint64_t.
constexpr uint64_t kMaxCaptureMs = static_cast<uint64_t>(MAX_SERIAL_WINDOW_SECS) * 1000;

std::string error_text(const std::string& reason) { return "ERROR: " + reason; }

// A read that returns neither data nor a failure just loops. Each read waits at most
// SERIAL_READ_TIMEOUT, so the window can run past its end by about one read time-out. Bytes are
// decoded only at the end, so a multi-byte character split across two chunks stays whole.
Result<std::string> capture_once(const std::string& port, uint32_t baud, uint64_t duration_ms) {
  auto opened = open_serial_port(port, baud);
  if (!opened) return std::move(opened).error();
  platform::SerialPort& serial = *opened;
  // With duration_ms 0 the loop never runs: the port is opened and closed, and the result is an
  // empty text.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
  std::string bytes;
  char chunk[SERIAL_READ_CHUNK];
  while (std::chrono::steady_clock::now() < end) {
    platform::SerialRead read = serial.read(chunk, sizeof chunk);
    if (read.kind == platform::SerialRead::Kind::Failed) return Error(read.error);
    if (read.kind == platform::SerialRead::Kind::Data) bytes.append(chunk, read.count);
  }
  return to_utf8_lossy(bytes);
}

Result<std::string> write_once(const std::string& port, uint32_t baud, const std::string& payload) {
  auto opened = open_serial_port(port, baud);
  if (!opened) return std::move(opened).error();
  if (Status written = opened->write_all(payload); !written) return std::move(written).error();
  return fmt::format("OK: wrote {} byte(s) to {}", payload.size(), port);
}

// The port is opened at the default rate with a 1 s time-out, whatever rate is configured. DTR
// goes low and then high, with a 50 ms pause after each step, both spent through retry.sleep.
Result<std::string> reset_once(const std::string& port, const SerialRetry& retry) {
  auto failed = [&](const std::string& reason) { return Error(fmt::format("Could not reset {}: {}", port, reason)); };
  auto opened = platform::SerialPort::open(port, DEFAULT_SERIAL_BAUD, kResetOpenTimeout);
  if (!opened) return failed(opened.error().message());
  if (Status low = opened->set_dtr(false); !low) return failed(low.error().message());
  retry.sleep(kDtrSettleSecs);
  if (Status high = opened->set_dtr(true); !high) return failed(high.error().message());
  retry.sleep(kDtrSettleSecs);
  return fmt::format("OK: reset {} via DTR toggle", port);
}

}  // namespace

// After the switch, an empty text is given for a kind outside the enum.
std::string PortError::text() const {
  switch (kind_) {
    case Kind::NoPort:
      return "No port specified and no default port in config. Run `zav init` or pass --port explicitly.";
    case Kind::ConfigUnreadable:
      return "No port specified and config is unreadable: " + detail_;
    case Kind::Open:
      return fmt::format("Could not open {}: {}", port_, detail_);
  }
  return {};
}

Result<std::string> resolve_serial_port(const std::optional<std::string>& port) {
  if (port) return *port;
  auto device = load_default_device();
  // A config that cannot be loaded is an error here only when no port was given;
  // resolve_serial_baud falls back to 9600 instead.
  if (!device) return PortError::config_unreadable(device.error().message()).to_error();
  if (!device->port || device->port->empty()) return PortError::no_port().to_error();
  return *device->port;
}

uint32_t resolve_serial_baud(std::optional<uint32_t> baud) {
  if (baud) return *baud;
  auto device = load_default_device();
  return device ? device->baud : DEFAULT_SERIAL_BAUD;
}

Result<platform::SerialPort> open_serial_port(const std::string& port, uint32_t baud) {
  auto opened = platform::SerialPort::open(port, baud, SERIAL_READ_TIMEOUT);
  if (!opened) return PortError::open(port, opened.error().message()).to_error();
  return opened;
}

SerialRetry default_serial_retry() {
  return {is_transient_failure, sleep_seconds};
}

std::string run_serial_attempts(const std::function<Result<std::string>()>& attempt, const SerialRetry& retry) {
  // Two delays give three attempts. A transient failure on the first attempt waits 0.3 s and one
  // on the second waits 0.8 s; on the third, i + 1 == 3, so its failure is returned. A
  // non-transient failure returns at once.
  const size_t attempts = SERIAL_RETRY_DELAYS.size() + 1;
  for (size_t i = 0;; ++i) {
    Result<std::string> outcome = attempt();
    if (outcome) return std::move(outcome).value();
    const std::string& failure = outcome.error().message();
    if (i + 1 == attempts || !retry.is_transient(failure)) return error_text(failure);
    retry.sleep(SERIAL_RETRY_DELAYS[i]);
  }
}

std::string capture_serial(uint64_t duration_ms, const std::optional<std::string>& port,
                           std::optional<uint32_t> baud, const SerialRetry& retry) {
  // The window is checked before the port is resolved, so a window that is too long is reported
  // even when no port is known.
  if (duration_ms > kMaxCaptureMs)
    return error_text(fmt::format("capture window of {} ms is too long (at most {} ms)", duration_ms, kMaxCaptureMs));
  auto resolved = resolve_serial_port(port);
  if (!resolved) return error_text(resolved.error().message());
  uint32_t rate = resolve_serial_baud(baud);
  return run_serial_attempts([&] { return capture_once(*resolved, rate, duration_ms); }, retry);
}

std::string write_to_port(const std::string& data, const std::optional<std::string>& port,
                          std::optional<uint32_t> baud, const SerialRetry& retry) {
  auto resolved = resolve_serial_port(port);
  if (!resolved) return error_text(resolved.error().message());
  uint32_t rate = resolve_serial_baud(baud);
  // Empty data becomes a single "\n", which reports "wrote 1 byte(s)".
  std::string payload = !data.empty() && data.back() == '\n' ? data : data + "\n";
  return run_serial_attempts([&] { return write_once(*resolved, rate, payload); }, retry);
}

std::string reset_via_dtr(const std::optional<std::string>& port, const SerialRetry& retry) {
  auto resolved = resolve_serial_port(port);
  if (!resolved) return error_text(resolved.error().message());
  return run_serial_attempts([&] { return reset_once(*resolved, retry); }, retry);
}

}  // namespace zav::tools
