#pragma once
// Serial text for the crash classifier, captured from the board: what the
// board sent during the window, or the capture's failure as an error.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config_snapshot.h"

namespace zav::tools {

// What a crash diagnosis asks for, on the command line and from the agent
// alike: the serial text itself, or a capture of `capture_ms` from the board.
struct DiagnoseRequest {
  std::optional<std::string> serial;
  std::optional<uint64_t> capture_ms;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
};

// A missing port or rate is the configured one.
Result<std::string> capture_crash_text(const ConfigSnapshot& snapshot, uint64_t duration_ms, const std::optional<std::string>& port,
                                       std::optional<uint32_t> baud);

}  // namespace zav::tools
