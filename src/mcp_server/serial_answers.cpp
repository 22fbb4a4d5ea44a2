/*
 * Turns serial tool results into answer texts: any failed result becomes "ERROR: " followed by the
 * error's text, and a success gives the captured text unchanged or an "OK:" line naming the port.
 */
#include "mcp_server/serial_answers.h"

#include <fmt/format.h>

namespace zav::mcp {
namespace {

std::string error_answer(const tools::PortError& error) { return "ERROR: " + error.text(); }

}  // namespace

std::string capture_answer(const tools::SerialResult<std::string>& captured) {
  if (!captured) return error_answer(captured.error());
  return *captured;
}

std::string write_answer(const tools::SerialResult<tools::SerialWrite>& written) {
  if (!written) return error_answer(written.error());
  return fmt::format("OK: wrote {} byte(s) to {}", written->bytes, written->port);
}

std::string reset_answer(const tools::SerialResult<tools::SerialReset>& reset) {
  if (!reset) return error_answer(reset.error());
  return fmt::format("OK: reset {} via DTR toggle", reset->port);
}

}  // namespace zav::mcp
