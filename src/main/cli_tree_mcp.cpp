// The local MCP server command: mcp and its stop, restart and logs.
#include "main/cli_tree.h"

namespace zav {
namespace {

Command<McpArgs> mcp_command() {
  Command<McpLogsArgs> logs("logs", "Print the background MCP server's log.");
  logs.option("lines", &McpLogsArgs::lines, "N", "Show only the last N lines.");
  Command<McpArgs> c("mcp");
  c.option("host", &McpArgs::host, "ADDR", "Address to bind the HTTP server to.", defaults_to("127.0.0.1"))
      .option("port", &McpArgs::port, "PORT", "Port to listen on.", defaults_to("3010"))
      .subcommand(&McpArgs::command,
                  Command<McpStop>("stop", "Stop the background MCP server (started by `zav init`)."))
      .subcommand(&McpArgs::command, Command<McpRestart>("restart", "Stop then start a fresh background MCP server."))
      .subcommand(&McpArgs::command, logs);
  return c;
}

// Bare `mcp` serves in the foreground; `restart` takes the parent's address.
CommandOutcome run_mcp(const McpArgs& mcp, const CommandContext& c) {
  const CommandHandlers& h = c.handlers;
  if (!mcp.command) return h.serve_mcp_http(mcp.host, mcp.port);
  return std::visit(Overloaded{
                        [&](const McpStop&) { return h.run_mcp_stop(); },
                        [&](const McpRestart&) { return h.run_mcp_restart(mcp.host, mcp.port); },
                        [&](const McpLogsArgs& a) { return h.run_mcp_logs(a); },
                    },
                    *mcp.command);
}

}  // namespace

std::vector<RowMaker> mcp_commands() {
  // The server's own process: no nudge, no background update check.
  return {lazy_row<McpArgs>("mcp", [] { return row(mcp_command(), run_mcp, AfterHooks::skip_both); })};
}

}  // namespace zav
