#include "commands/mcp.h"

#include "mcp_server/bench_policy.h"
#include "mcp_server/serve.h"

namespace zav {

CommandOutcome serve_mcp_http(const std::string& host, uint16_t port) {
  mcp::McpServerServices services;
  services.policy = std::make_shared<mcp::GraphBenchPolicyRecorder>();
  return mcp::serve_mcp(host, port, std::move(services));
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
