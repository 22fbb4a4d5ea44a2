/*
 * Tells a running server by a bare TCP connect, with a one-second limit.
 */
#include "mcp_server/process/probe.h"

#include "platform/tcp.h"

namespace zav::mcp {

bool probe_mcp_server(const std::string& host, uint16_t port) {
  return platform::tcp_connects(host, port, std::chrono::seconds(1));
}

}  // namespace zav::mcp
