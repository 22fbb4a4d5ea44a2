#include "main/cli_tree.h"

namespace zav {

CommandDef mcp_command() {
  CommandDef stop{"stop", "Stop the background MCP server (started by `zav init`).", {}, {}, false};
  CommandDef restart{"restart", "Stop then start a fresh background MCP server.", {}, {}, false};
  CommandDef logs{"logs", "Print the background MCP server's log.",
                   {option("lines", "N", ValueType::U64, "Show only the last N lines.")}, {}, false};
  return {"mcp", "",
          {
              option("host", "ADDR", ValueType::Text, "Address to bind the HTTP server to.").with_default("127.0.0.1"),
              option("port", "PORT", ValueType::U16, "Port to listen on.").with_default("3010"),
          },
          {std::move(stop), std::move(restart), std::move(logs)}, false};
}

}  // namespace zav
