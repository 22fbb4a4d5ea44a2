/*
 * Answers MCP requests for tool listing and tool calls. Each call rebuilds the tool router and
 * looks tools up in it by name. A tool call runs its route's handler and turns the handler's text
 * into an MCP result with text content items. Two optional texts may follow the tool's text: a
 * bench-policy hint, recorded under the shared bench-state mutex, and a periodic nudge, counted by
 * the shared atomic call counter. The constructor makes fresh shared slots, and copies of the
 * server share them.
 */
#include "mcp_server/mcp_server.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mcp_server/server_info.h"
#include "mcp_server/tool_catalogue.h"

namespace zav::mcp {

using nlohmann::json;

McpServer::McpServer(McpServerServices services)
    : pending_login(std::make_shared<PendingLoginSlot>()),
      debug_session(std::make_shared<DebugSessionSlot>()),
      tool_calls(std::make_shared<std::atomic<uint64_t>>(0)),
      bench_state(std::make_shared<BenchStateSlot>()),
      services_(std::move(services)) {}

json McpServer::get_server_info() { return mcp::get_server_info(); }

json McpServer::list_tools() {
  ToolRouter router = build_tool_router();
  std::vector<const ToolDefinition*> definitions;
  definitions.reserve(router.size());
  // The pointers point into `router`, so they are turned into JSON before it goes out of scope at
  // the end of this method.
  for (const auto& [name, route] : router) definitions.push_back(&route.definition);
  // Sorting by name gives a listing whose order does not depend on how the router iterates.
  std::stable_sort(definitions.begin(), definitions.end(), [](const ToolDefinition* a, const ToolDefinition* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });
  json tools = json::array();
  for (const auto* definition : definitions) tools.push_back(definition->to_json());
  return tools;
}

std::optional<TaskSupport> McpServer::find_tool_task_support(const std::string& name) {
  ToolRouter router = build_tool_router();
  if (router.find(name) == router.end()) return std::nullopt;
  return TaskSupport::forbidden;  // no tool declares execution settings
}

std::variant<json, RpcError> McpServer::call_tool(const std::string& requested, const json* arguments) {
  const std::string name = requested;
  const auto started = std::chrono::steady_clock::now();

  std::string text;
  {
    ToolRouter router = build_tool_router();
    auto route = router.find(name);
    // An unknown tool name is reported as invalid parameters, with no tool result.
    if (route == router.end()) return RpcError{kInvalidParams, "tool not found"};
    ToolOutcome outcome = route->second.handler(*this, arguments);
    // The handler reports arguments that failed to deserialize as a ParamError; its detail follows
    // the fixed prefix.
    if (auto* failure = std::get_if<ParamError>(&outcome))
      return RpcError{kInvalidParams, "failed to deserialize parameters: " + failure->detail};
    text = std::move(std::get<std::string>(outcome));
  }

  std::vector<std::string> content{text};
  if (services_.policy->enabled()) {
    // The elapsed time covers building the router, the lookup and the handler.
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::lock_guard lock(bench_state->mutex);
    if (auto hint = services_.policy->record(bench_state->state, name, text, elapsed_ms))
      content.push_back(std::move(*hint));
  }
  if (!services_.nudge.disabled()) {
    // fetch_add returns the count before this call, so adding one numbers the calls from 1: the
    // first call passes n = 1.
    uint64_t n = tool_calls->fetch_add(1) + 1;
    if (auto nudge = services_.nudge.text(n, services_.nudge.period())) content.push_back(std::move(*nudge));
  }

  json items = json::array();
  // Each text becomes its own content item: the tool's text first, then the hint, then the nudge.
  for (auto& item : content) items.push_back({{"type", "text"}, {"text", std::move(item)}});
  return json{{"content", std::move(items)}, {"isError", false}};
}

std::string not_available_text(const std::string& tool) {
  return "ERROR: " + tool + " is not available in this build yet";
}

}  // namespace zav::mcp
