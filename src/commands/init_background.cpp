/*
 * Thin wrappers that pass the background server's start and log path through to the mcp layer.
 */
#include "commands/init_background.h"

#include "mcp_server/process/background.h"

namespace zav {

bool start_mcp_server_in_background(const std::string& host, uint16_t port) {
  return mcp::start_mcp_background(host, port);
}

std::filesystem::path background_mcp_log() { return mcp::mcp_log_path(); }

}  // namespace zav
