/*
 * Re-registers this server with the claude command-line tool: it finds the program, drops any
 * earlier user-scope entry named zav, then adds one over HTTP that points at the default local MCP
 * address.
 */
#include "tools/claude_code.h"

#include "config/defaults.h"
#include "platform/process.h"
#include "tools/runner.h"

namespace zav::tools {

std::string registered_mcp_url() { return kDefaultLocalMcpUrl; }

ClaudeRegistration reregister_with_claude_code() {
  auto claude = platform::find_executable("claude");
  if (!claude) return ClaudeRegistration::cli_not_found;
  const std::string program = claude->string();
  (void)run_tool({program, "mcp", "remove", "--scope", "user", "zav"}, NO_TIME_LIMIT, platform::ChildStdin::empty);
  ToolOutput added = run_tool({program, "mcp", "add", "--scope", "user", "--transport", "http", "zav",
                               registered_mcp_url()},
                              NO_TIME_LIMIT, platform::ChildStdin::empty);
  // Only the exit code of the add step decides the outcome; a remove that fails changes nothing
  // here.
  return added.code == 0 ? ClaudeRegistration::registered : ClaudeRegistration::failed;
}

}  // namespace zav::tools
