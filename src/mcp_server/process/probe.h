#pragma once

#include <cstdint>
#include <string>

namespace zav::mcp {

// Whether a TCP connection to "host:port" (the first resolved address) opens
// within one second. Nothing is sent: any listener counts as a running server.
bool probe_mcp_server(const std::string& host, uint16_t port);

}  // namespace zav::mcp
