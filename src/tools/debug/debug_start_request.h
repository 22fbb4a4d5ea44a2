#pragma once
// What starting a debug session asks for, on the command line and from the
// agent alike; each part absent is looked up (last build, configured board).

#include <optional>
#include <string>

namespace zav::tools {

struct DebugStartRequest {
  std::optional<std::string> elf;
  std::optional<std::string> board;
  std::optional<std::string> interface;
};

}  // namespace zav::tools
