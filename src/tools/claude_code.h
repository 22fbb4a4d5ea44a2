#pragma once
// The MCP registration of this server with the Claude Code command-line tool.

#include <string>

namespace zav::tools {

// The address registered, whatever address the running server listens on.
std::string registered_mcp_url();

enum class ClaudeRegistration { cli_not_found, registered, failed };

// Runs `claude mcp remove --scope user zav` (its outcome ignored), then
// `claude mcp add --scope user --transport http zav {url}`, each with its
// arguments as a list and its output collected and dropped.
ClaudeRegistration reregister_with_claude_code();

}  // namespace zav::tools
