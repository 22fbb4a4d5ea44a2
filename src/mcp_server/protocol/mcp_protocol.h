#pragma once
// The MCP method table: what each request method is answered with. It talks to
// the server behind it only through McpHandler and knows no tool by name.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp_server/protocol/json_rpc.h"

namespace zav::mcp {

// A method's result, or the JSON-RPC error that answers it.
using ToolAnswer = Result<nlohmann::json, RpcError>;

inline constexpr const char* kLatestProtocolVersion = "2025-11-25";

// The released protocol versions this server speaks, oldest first.
inline constexpr std::array<std::string_view, 4> kSupportedProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                              "2025-11-25"};

bool is_supported_protocol_version(std::string_view version);

// Whether a tool may or must run as a task; a tool that declares nothing is forbidden.
enum class TaskSupport { forbidden, optional, required };

// What the protocol asks of the server that answers a session.
class McpHandler {
 public:
  virtual ~McpHandler() = default;
  // The "initialize" answer before version negotiation.
  virtual nlohmann::json get_server_info() = 0;
  // The tool definitions, in listing order.
  virtual nlohmann::json list_tools() = 0;
  // The "tools/list" result as JSON text ({"tools":[...]}). A server whose
  // listing never changes keeps it written; by default it is written anew.
  virtual std::shared_ptr<const std::string> tool_listing_text();
  // The named tool's task support, or nullopt when no tool has that name.
  virtual std::optional<TaskSupport> find_tool_task_support(const std::string& name) = 0;
  // A tool result object, or a JSON-RPC error. The tool may take texts out
  // of the arguments.
  virtual ToolAnswer call_tool(const std::string& name, nlohmann::json* arguments) = 0;
  // Whether calling the named tool may wait on something outside the process
  // (a child, a port, a file, the network). Such calls never run on a
  // connection's thread; the rest are answered where they arrive.
  virtual bool tool_may_block(const std::string&) { return true; }
  // The call's answer when it can be had without waiting on anything outside
  // the process; nullopt, with nothing done, when the call must go to the pool.
  virtual std::optional<ToolAnswer> try_call_tool(const std::string&, const nlohmann::json*) { return std::nullopt; }
};

// The version the server answers with: the client's when it is one this server
// speaks, else the latest.
std::string negotiate_protocol_version(const std::string& requested);

// Answers one request (never a notification) with a result or an error. A
// tool called takes texts out of the params.
ToolAnswer answer_request(McpHandler& handler, const std::string& method, nlohmann::json params);

// The whole JSON-RPC answer text of a request whose result is kept written
// (the tool listing); nullopt for every other request.
std::optional<std::string> written_answer(McpHandler& handler, const RpcMessage& message);

// The same answer when it can be had without waiting (see
// McpHandler::try_call_tool); nullopt when the request must go to the pool.
std::optional<ToolAnswer> answer_request_at_once(McpHandler& handler, const std::string& method,
                                                 const nlohmann::json& params);

}  // namespace zav::mcp
