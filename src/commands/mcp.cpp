// `zav mcp` (the server in the foreground) and `mcp stop`, `mcp restart` and
// `mcp logs`, which manage the detached background server.
#include "commands/mcp.h"

#include <iostream>
#include <string_view>
#include <vector>

#include "base/url_authority.h"
#include "base/utf8.h"
#include "mcp_server/process/background.h"
#include "mcp_server/adapters/bench_policy.h"
#include "mcp_server/process/probe.h"
#include "mcp_server/process/serve.h"
#include "platform/files.h"

namespace zav {
namespace {

// Lines split at line feeds, a carriage return before one dropped; a final
// line end makes no empty last line.
std::vector<std::string_view> log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

CommandOutcome serve_mcp_http(const McpArgs& args) {
  mcp::McpServerServices services;
  services.policy = std::make_shared<mcp::GraphBenchPolicyRecorder>();
  return mcp::serve_mcp(args.host, args.port, std::move(services));
}

CommandOutcome run_mcp_stop() {
  // The address of the server that `init` starts, whatever the options say.
  bool answering = mcp::probe_mcp_server("127.0.0.1", 3010);
  if (mcp::stop_mcp_background())
    std::cout << "zav MCP server stopped.\n";
  else if (answering)
    std::cout << "zav MCP server is running but wasn't started by zav (no pidfile at " << mcp::mcp_pid_path().string()
              << ") — stop it manually.\n";
  else
    std::cout << "zav MCP server is not running.\n";
  std::cout.flush();
  return CommandOutcome::success();
}

CommandOutcome run_mcp_restart(const McpArgs& args) {
  if (!mcp::restart_mcp_background(args.host, args.port))
    return Error("failed to restart MCP server; see " + mcp::mcp_log_path().string());
  std::cout << "zav MCP server restarted on http://" << url_authority(args.host, args.port) << "/mcp" << std::endl;
  return CommandOutcome::success();
}

CommandOutcome run_mcp_logs(const McpLogsArgs& args) {
  auto text = platform::read_regular_file(mcp::mcp_log_path());
  if (!text.ok() || !is_valid_utf8(*text)) return Error("no MCP log at " + mcp::mcp_log_path().string() + " yet");
  if (!args.lines) {
    std::cout << *text << std::flush;
    return CommandOutcome::success();
  }
  std::vector<std::string_view> lines = log_lines(*text);
  size_t first = lines.size() > *args.lines ? lines.size() - static_cast<size_t>(*args.lines) : 0;
  for (size_t i = first; i < lines.size(); ++i) std::cout << lines[i] << '\n';
  std::cout.flush();
  return CommandOutcome::success();
}

}  // namespace zav
