#pragma once

#include <nlohmann/json.hpp>

namespace zav::mcp {

// The "initialize" answer: capabilities, serverInfo, the latest protocol
// version and the instructions text for the Bearer check's current setting.
nlohmann::json get_server_info();

}  // namespace zav::mcp
