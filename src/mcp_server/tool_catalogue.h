#pragma once
// The catalogue of the MCP tools: name, description, input schema and handler.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "mcp_server/mcp_protocol.h"
#include "mcp_server/param_record.h"

namespace zav::mcp {

class McpServer;

struct ToolDefinition {
  const char* name;
  const char* description;
  std::shared_ptr<const nlohmann::json> input_schema;
  // The MCP tool object: "name", "description", "inputSchema".
  nlohmann::json to_json() const;
};

// A tool's outcome: its result text, or the parameter-reading failure.
using ToolOutcome = Result<std::string, ParamError>;
using ToolHandler = ToolOutcome (*)(McpServer& server, const nlohmann::json* arguments);
// A tool's answer when it can give it without waiting on anything; nullopt
// when it would have to wait, and then it has done nothing.
using QuickToolHandler = std::optional<std::string> (*)(McpServer& server);

struct ToolRoute {
  ToolDefinition definition;
  ToolHandler handler;
  // False only for tools that answer from memory alone.
  bool may_block = true;
  // Set for tools without parameters that can often answer from memory alone.
  QuickToolHandler quick = nullptr;
};

using ToolRouter = std::unordered_map<std::string, ToolRoute>;

// A new catalogue of the 34 tools; the same on every build.
ToolRouter build_tool_router();

// The catalogue of this process: built at first use and only read after, so a
// request looks its tool up without building anything.
const ToolRouter& tool_catalogue();

// The schema of a tool without parameters: {"properties":{},"type":"object"}.
nlohmann::json empty_object_schema();

}  // namespace zav::mcp
