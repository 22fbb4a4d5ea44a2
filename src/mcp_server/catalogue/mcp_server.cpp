/*
 * Answers MCP tool requests from the process-wide catalogue. call_tool reads a tool's parameters
 * through its handler, with a ToolContext made from the shared slots and a configuration snapshot.
 * try_call_tool runs only a tool's quick handler, and returns nullopt so the caller can fall back
 * to call_tool. Both paths end in finish_call, which adds the bench-policy hint and the nudge to
 * the result text and wraps every text as MCP text content.
 */
#include "mcp_server/catalogue/mcp_server.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mcp_server/process/server_info.h"
#include "mcp_server/catalogue/tool_catalogue.h"

namespace zav::mcp {

using nlohmann::json;

// Each shared part is allocated here once. Copies of this server copy the pointers, so every
// session works on the same slots and counter.
McpServer::McpServer(McpServerServices services)
    : pending_login(std::make_shared<PendingLoginSlot>()),
      debug_session(std::make_shared<DebugSessionSlot>()),
      tool_calls(std::make_shared<std::atomic<uint64_t>>(0)),
      bench_state(std::make_shared<BenchStateSlot>()),
      services_(std::move(services)) {}

ToolParts McpServer::parts() { return {*pending_login, *debug_session, services_}; }

json McpServer::get_server_info() { return mcp::get_server_info(); }

json McpServer::list_tools() {
  // The listing never changes: sorted once, copied into each answer.
  static const json listing = [] {
    std::vector<const ToolDefinition*> definitions;
    for (const auto& [name, route] : tool_catalogue()) definitions.push_back(&route.definition);
    // Names are compared as string_view, by their characters rather than their pointers. Sorting
    // gives a listing order that does not depend on the unordered_map's order.
    std::stable_sort(definitions.begin(), definitions.end(), [](const ToolDefinition* a, const ToolDefinition* b) {
      return std::string_view(a->name) < std::string_view(b->name);
    });
    json tools = json::array();
    for (const auto* definition : definitions) tools.push_back(definition->to_json());
    return tools;
  }();
  return listing;
}

std::shared_ptr<const std::string> McpServer::tool_listing_text() {
  // The listing is the same for every session: written once.
  static const std::shared_ptr<const std::string> text = McpHandler::tool_listing_text();
  return text;
}

// Unknown names give nullopt, and every known tool is marked forbidden.
std::optional<TaskSupport> McpServer::find_tool_task_support(const std::string& name) {
  if (!tool_catalogue().contains(name)) return std::nullopt;
  return TaskSupport::forbidden;  // no tool declares execution settings
}

bool McpServer::tool_may_block(const std::string& name) {
  const ToolRouter& catalogue = tool_catalogue();
  auto route = catalogue.find(name);
  // An unknown name falls through to the policy check too.
  if (route != catalogue.end() && route->second.may_block) return true;
  // Recording a call for the bench policy may touch its files.
  return services_.policy->enabled();
}

ToolAnswer McpServer::call_tool(const std::string& name, json* arguments) {
  // The clock starts before the lookup, so the recorded time covers the handler.
  const auto started = std::chrono::steady_clock::now();

  const ToolRouter& catalogue = tool_catalogue();
  auto route = catalogue.find(name);
  if (route == catalogue.end()) return RpcError{kInvalidParams, "tool not found"};
  // One snapshot per call. The handler, the policy recording and the nudge all see the same
  // configuration.
  ConfigSnapshot snapshot = take_config_snapshot();
  ToolOutcome outcome = route->second.handler(ToolContext{parts(), snapshot}, arguments);
  // A failed parameter read becomes a JSON-RPC invalid-params error, not a tool result.
  if (!outcome) return RpcError{kInvalidParams, "failed to deserialize parameters: " + outcome.error().detail};
  return finish_call(name, started, snapshot, std::move(outcome).value());
}

// The arguments are ignored because quick handlers take no parameters.
std::optional<ToolAnswer> McpServer::try_call_tool(const std::string& name, const json*) {
  const auto started = std::chrono::steady_clock::now();

  const ToolRouter& catalogue = tool_catalogue();
  auto route = catalogue.find(name);
  if (route == catalogue.end()) return ToolAnswer(RpcError{kInvalidParams, "tool not found"});
  // nullopt covers both cases, no quick handler and a quick handler that declines, and tells the
  // caller to use call_tool.
  if (!route->second.quick) return std::nullopt;
  std::optional<std::string> text = route->second.quick(parts());
  if (!text) return std::nullopt;
  // Taken only once the quick answer is had: a call the quick path declines
  // takes its snapshot in call_tool, like every other.
  ConfigSnapshot snapshot = take_config_snapshot();
  return finish_call(name, started, snapshot, std::move(*text));
}

ToolAnswer McpServer::finish_call(const std::string& name, std::chrono::steady_clock::time_point started,
                                  const ConfigSnapshot& snapshot, std::string text) {
  // Content order: the tool's text, then the policy hint, then the nudge.
  std::vector<std::string> content;
  if (services_.policy->enabled()) {
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    auto hint = services_.policy->record(*bench_state, snapshot, name, text, elapsed_ms);
    content.push_back(std::move(text));
    if (hint) content.push_back(std::move(*hint));
  } else {
    content.push_back(std::move(text));
  }
  if (!services_.nudge.disabled(snapshot)) {
    // fetch_add returns the earlier value, so n counts this call too: the first counted call gets
    // n = 1. The counter only advances while nudges are enabled.
    uint64_t n = tool_calls->fetch_add(1) + 1;
    if (auto nudge = services_.nudge.text(n, services_.nudge.period(snapshot))) content.push_back(std::move(*nudge));
  }

  // Built member by member, moving each text in once.
  json items(json::value_t::array);
  auto& list = items.get_ref<json::array_t&>();
  list.reserve(content.size());
  for (auto& item : content) {
    json entry(json::value_t::object);
    auto& members = entry.get_ref<json::object_t&>();
    members.emplace("type", "text");
    members.emplace("text", std::move(item));
    list.push_back(std::move(entry));
  }
  json result(json::value_t::object);
  auto& members = result.get_ref<json::object_t&>();
  members.emplace("content", std::move(items));
  // Always false, even for texts starting with "ERROR:", which are returned as ordinary content.
  members.emplace("isError", false);
  return result;
}

std::string not_available_text(const std::string& tool) {
  return "ERROR: " + tool + " is not available in this build yet";
}

}  // namespace zav::mcp
