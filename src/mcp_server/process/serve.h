#pragma once
// Start-up of the local MCP server in this process.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "mcp_server/catalogue/mcp_server.h"

namespace zav::mcp {

struct ServeHooks {
  // Lines for the user; standard output and standard error by default.
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
};

// Refuses a second server on an address that answers, refuses a non-loopback
// address while the Bearer check is off, then binds, announces itself and
// serves until the process ends.
Status serve_mcp(const std::string& host, uint16_t port, McpServerServices services, ServeHooks hooks = {});

// Why serving on `host` is refused, or nullopt: the tools run commands on this
// machine, so an address beyond loopback needs the Bearer check on.
std::optional<std::string> exposure_refusal(const std::string& host);

}  // namespace zav::mcp
