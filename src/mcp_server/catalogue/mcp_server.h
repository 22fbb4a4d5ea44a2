#pragma once
// McpServer: the handler that answers one MCP session. Every session works on a
// copy; the copies share the four parts below, so all sessions of the process
// see one pending sign-in, one debug session, one call counter and one bench
// state. The tools themselves are the catalogue's rows (tool_catalogue.h); a
// call hands its tool a ToolContext with the configuration read once for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_snapshot.h"
#include "mcp_server/adapters/bench_policy_seam.h"
#include "mcp_server/protocol/mcp_protocol.h"
#include "mcp_server/catalogue/tool_context.h"

namespace zav::mcp {

class McpServer final : public McpHandler {
 public:
  explicit McpServer(McpServerServices services = {});

  // McpHandler
  nlohmann::json get_server_info() override;
  nlohmann::json list_tools() override;
  std::shared_ptr<const std::string> tool_listing_text() override;
  std::optional<TaskSupport> find_tool_task_support(const std::string& name) override;
  ToolAnswer call_tool(const std::string& name, nlohmann::json* arguments) override;
  bool tool_may_block(const std::string& name) override;
  std::optional<ToolAnswer> try_call_tool(const std::string& name, const nlohmann::json* arguments) override;

  // The shared parts.
  std::shared_ptr<PendingLoginSlot> pending_login;
  std::shared_ptr<DebugSessionSlot> debug_session;
  std::shared_ptr<std::atomic<uint64_t>> tool_calls;
  std::shared_ptr<BenchStateSlot> bench_state;

 private:
  ToolParts parts();
  // Steps 6 and 7 of a call that produced a text: recording and nudge.
  ToolAnswer finish_call(const std::string& name, std::chrono::steady_clock::time_point started,
                         const ConfigSnapshot& snapshot, std::string text);

  McpServerServices services_;
};

// The text of a tool whose subsystem is not in this build yet.
std::string not_available_text(const std::string& tool);

}  // namespace zav::mcp
