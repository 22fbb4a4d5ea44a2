#include "main/cli_tree.h"

namespace zav {

CommandSpec mcp_command() {
  CommandSpec stop{"stop", "Stop the background MCP server (started by `zav init`).", {}, {}, false};
  CommandSpec restart{"restart", "Stop then start a fresh background MCP server.", {}, {}, false};
  CommandSpec logs{"logs", "Print the background MCP server's log.",
                   {option("lines", "N", ValueType::U64, "Show only the last N lines.")}, {}, false};
  return {"mcp", "",
          {
              option("host", "ADDR", ValueType::Text, "Address to bind the HTTP server to.").with_default("127.0.0.1"),
              option("port", "PORT", ValueType::U16, "Port to listen on.").with_default("3010"),
          },
          {std::move(stop), std::move(restart), std::move(logs)}, false};
}

}  // namespace zav
