/*
 * Turns each kind of serial port failure into a readable reason and shapes the outcome of a
 * capture, write or reset into the serial tools' answer: the captured text unchanged, an "OK: "
 * line, or "ERROR: " and the reason. port_error wraps the same reason in an Error of the failure's
 * kind.
 */
#include "mcp_server/adapters/serial_answers.h"

#include <fmt/format.h>

namespace zav::mcp {
namespace {

// The one failure path shared by the capture, write and reset answers.
std::string error_answer(const tools::PortError& error) { return "ERROR: " + port_error_text(error); }

}  // namespace

std::string port_error_text(const tools::PortError& error) {
  using Kind = tools::PortError::Kind;
  switch (error.kind()) {
    case Kind::NoPort:
      return "No port specified and no default port in config. Run `zav init` or pass --port explicitly.";
    case Kind::ConfigUnreadable:
      return "No port specified and config is unreadable: " + error.detail();
    case Kind::Open:
      return fmt::format("Could not open {}: {}", error.port(), error.detail());
    // An I/O failure reports its detail alone, with no port and no prefix.
    case Kind::Io:
      return error.detail();
    case Kind::Reset:
      return fmt::format("Could not reset {}: {}", error.port(), error.detail());
    case Kind::WindowTooLong:
      return fmt::format("capture window of {} ms is too long (at most {} ms)", error.asked_ms(), error.limit_ms());
    // Both numbers come from the error itself: the most bytes one capture holds and the window
    // that was asked for.
    case Kind::CaptureFull:
      return fmt::format("capture stopped: the board sent more than {} bytes (the most one capture holds) within the {} ms window",
                         error.limit_bytes(), error.asked_ms());
  }
  // A kind outside the cases above gives empty text.
  return {};
}

Error port_error(const tools::PortError& error) { return Error(error.error_kind(), port_error_text(error)); }

std::string capture_answer(const tools::SerialResult<std::string>& captured) {
  if (!captured) return error_answer(captured.error());
  // The capture is returned without any prefix, so an empty capture answers with empty text.
  return *captured;
}

std::string write_answer(const tools::SerialResult<tools::SerialWrite>& written) {
  if (!written) return error_answer(written.error());
  // The byte count and the port come from the write's own result.
  return fmt::format("OK: wrote {} byte(s) to {}", written->bytes, written->port);
}

std::string reset_answer(const tools::SerialResult<tools::SerialReset>& reset) {
  if (!reset) return error_answer(reset.error());
  return fmt::format("OK: reset {} via DTR toggle", reset->port);
}

}  // namespace zav::mcp
