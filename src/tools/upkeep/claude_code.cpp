/*
 * Finds the claude program on the search path and runs its mcp subcommands to register this
 * server, under the name zav, at the address from registered_mcp_url. Each outcome is reduced to
 * one of three values.
 */
#include "tools/upkeep/claude_code.h"

#include "config/defaults.h"
#include "platform/process.h"
#include "tools/run/runner.h"

namespace zav::tools {
namespace {

ClaudeRegistration add_server(const std::string& program, uint64_t time_limit_secs) {
  ToolOutput added = run_tool({program, "mcp", "add", "--scope", "user", "--transport", "http", "zav",
                               registered_mcp_url()},
                              time_limit_secs, platform::ChildStdin::empty);
  // Only exit code 0 counts as registered; any other exit code gives failed.
  return added.code == 0 ? ClaudeRegistration::registered : ClaudeRegistration::failed;
}

}  // namespace

std::string registered_mcp_url() { return kDefaultLocalMcpUrl; }

ClaudeRegistration register_with_claude_code(uint64_t time_limit_secs) {
  auto claude = platform::find_executable("claude");
  if (!claude) return ClaudeRegistration::cli_not_found;
  return add_server(claude->string(), time_limit_secs);
}

ClaudeRegistration reregister_with_claude_code() {
  auto claude = platform::find_executable("claude");
  if (!claude) return ClaudeRegistration::cli_not_found;
  const std::string program = claude->string();
  (void)run_tool({program, "mcp", "remove", "--scope", "user", "zav"}, NO_TIME_LIMIT, platform::ChildStdin::empty);
  return add_server(program, NO_TIME_LIMIT);
}

}  // namespace zav::tools
