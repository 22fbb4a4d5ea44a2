#include "commands/init_background.h"

#include "config/config.h"
#include "mcp_server/probe.h"

namespace zav {

bool start_mcp_server_in_background(const std::string& host, uint16_t port) {
  return mcp::probe_mcp_server(host, port);
}

std::filesystem::path background_mcp_log() { return config_dir() / "mcp.log"; }

}  // namespace zav
