#pragma once
// The MCP registration of this server with the Claude Code command-line tool.

#include <cstdint>
#include <string>

namespace zav::tools {

// The address registered, whatever address the running server listens on.
std::string registered_mcp_url();

enum class ClaudeRegistration { cli_not_found, registered, failed };

// Runs `claude mcp add --scope user --transport http zav {url}` with its
// arguments as a list, its input empty (so that it never waits at a prompt
// nobody sees) and its output collected and dropped, stopped at
// `time_limit_secs`.
ClaudeRegistration register_with_claude_code(uint64_t time_limit_secs);

// Runs `claude mcp remove --scope user zav` (its outcome ignored), then the
// registration above, neither with a time-limit.
ClaudeRegistration reregister_with_claude_code();

}  // namespace zav::tools
