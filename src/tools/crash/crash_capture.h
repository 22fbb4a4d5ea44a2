#pragma once
// What a crash diagnosis works on: serial text given, or captured from the
// board through the serial capture (whose failure is the diagnosis's error).

#include <cstdint>
#include <optional>
#include <string>

namespace zav::tools {

// What a crash diagnosis asks for, on the command line and from the agent
// alike: the serial text itself, or a capture of `capture_ms` from the board.
struct DiagnoseRequest {
  std::optional<std::string> serial;
  std::optional<uint64_t> capture_ms;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
};

}  // namespace zav::tools
