#pragma once
// The last step of `zav init`: the local MCP server in the background.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zav {

// Starts the detached background server unless one already answers on
// host:port; whether a server answers afterwards.
bool start_mcp_server_in_background(const std::string& host, uint16_t port);

// "mcp.log" in the state folder, where the background server writes.
std::filesystem::path background_mcp_log();

}  // namespace zav
