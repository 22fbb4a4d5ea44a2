#pragma once
// The last step of `zav init`: the local MCP server in the background.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zav {

// Whether the server answers on host:port once init has asked for it. Until
// the detached background start is wired in here, a server already running
// counts as up and none is started.
bool start_mcp_server_in_background(const std::string& host, uint16_t port);

// "mcp.log" in the state folder, where the background server writes.
std::filesystem::path background_mcp_log();

}  // namespace zav
