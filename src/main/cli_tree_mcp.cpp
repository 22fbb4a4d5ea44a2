// The local MCP server command: mcp and its stop, restart and logs.
#include "commands/mcp.h"
#include "main/cli_tree.h"

namespace zav {

std::vector<RowMaker> mcp_commands() {
  // The server's own process: no nudge, no background update check.
  return {lazy_row<McpArgs>(
      "mcp",
      [](Command<McpArgs>& c) {
        Command<McpLogsArgs> logs("logs", "Print the background MCP server's log.");
        logs.option("lines", &McpLogsArgs::lines, "N", "Show only the last N lines.").runs(run_mcp_logs);
        Command<McpStop> stop("stop", "Stop the background MCP server (started by `zav init`).");
        stop.runs(run_mcp_stop);
        // Bare `mcp` serves in the foreground; `restart` takes the parent's address.
        c.option("host", &McpArgs::host, "ADDR", "Address to bind the HTTP server to.", defaults_to("127.0.0.1"))
            .option("port", &McpArgs::port, "PORT", "Port to listen on.", defaults_to("3010"))
            .subcommand(&McpArgs::command, stop)
            .subcommand(&McpArgs::command,
                        Command<McpRestart>("restart", "Stop then start a fresh background MCP server."),
                        run_mcp_restart)
            .subcommand(&McpArgs::command, logs)
            .runs(serve_mcp_http);
      },
      AfterHooks::skip_both)};
}

}  // namespace zav
