#pragma once
// The texts the serial tools answer with: what a capture, write or reset
// came to, or "ERROR: " and why not.

#include <string>

#include "tools/serial.h"

namespace zav::mcp {

// The captured text as it is.
std::string capture_answer(const tools::SerialResult<std::string>& captured);
// "OK: wrote {} byte(s) to {}".
std::string write_answer(const tools::SerialResult<tools::SerialWrite>& written);
// "OK: reset {} via DTR toggle".
std::string reset_answer(const tools::SerialResult<tools::SerialReset>& reset);

}  // namespace zav::mcp
