#pragma once
// The address of the local MCP server that doctor, status and init look at.

#include <cstdint>
#include <string>

namespace zav {

// "127.0.0.1".
std::string local_mcp_host();
// ZAV_LOCAL_MCP_PORT when it is a port number (1-65535), else 3010; lets a
// bench run its own server beside one already on the machine.
uint16_t local_mcp_port();
// "http://{host}:{port}/mcp".
std::string local_mcp_url();

}  // namespace zav
