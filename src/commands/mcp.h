/*
 * Declares the `zav mcp` handlers: foreground serving, plus stop, restart and logs for the
 * background server.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome serve_mcp_http(const McpArgs& args);
CommandOutcome run_mcp_stop();
CommandOutcome run_mcp_restart(const McpArgs& args);
CommandOutcome run_mcp_logs(const McpLogsArgs& args);

}  // namespace zav
