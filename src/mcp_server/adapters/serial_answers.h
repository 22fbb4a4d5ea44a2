#pragma once
// The texts the serial tools answer with: what a capture, write or reset
// came to, or "ERROR: " and why not.

#include <string>

#include "tools/boards/serial.h"

namespace zav::mcp {

// "No port specified and no default port in config. …", "Could not open {}: {}",
// "Could not reset {}: {}", "capture window of {} ms is too long (at most {} ms)",
// "capture stopped: the board sent more than {} bytes …" …
std::string port_error_text(const tools::PortError& error);
// The same text as an error of the failure's kind.
Error port_error(const tools::PortError& error);

// The captured text as it is.
std::string capture_answer(const tools::SerialResult<std::string>& captured);
// "OK: wrote {} byte(s) to {}".
std::string write_answer(const tools::SerialResult<tools::SerialWrite>& written);
// "OK: reset {} via DTR toggle".
std::string reset_answer(const tools::SerialResult<tools::SerialReset>& reset);

}  // namespace zav::mcp
