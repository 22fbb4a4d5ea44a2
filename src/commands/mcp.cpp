#include "commands/mcp.h"

#include "mcp_server/serve.h"

namespace zav {

CommandOutcome serve_mcp_http(const std::string& host, uint16_t port) {
  return mcp::serve_mcp(host, port, mcp::McpServerServices{});
}

CommandOutcome run_mcp_stop() {
  return not_available_yet("mcp stop");
}

CommandOutcome run_mcp_restart(const std::string& host, uint16_t port) {
  (void)host;
  (void)port;
  return not_available_yet("mcp restart");
}

CommandOutcome run_mcp_logs(const McpLogsArgs& args) {
  (void)args;
  return not_available_yet("mcp logs");
}

}  // namespace zav
