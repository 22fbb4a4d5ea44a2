#pragma once
// The catalogue of the MCP tools: name, description, input schema and handler
// of each, as the tool families declare them.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_server/protocol/mcp_protocol.h"
#include "mcp_server/catalogue/param_record.h"
#include "mcp_server/catalogue/tool_context.h"

namespace zav::mcp {

struct ToolDefinition {
  const char* name;
  const char* description;
  std::shared_ptr<const nlohmann::json> input_schema;
  // The MCP tool object: "name", "description", "inputSchema".
  nlohmann::json to_json() const;
};

// A tool's outcome: its result text, or the parameter-reading failure.
using ToolOutcome = Result<std::string, ParamError>;
// The handler may take texts out of the arguments.
using ToolHandler = ToolOutcome (*)(const ToolContext& context, nlohmann::json* arguments);
// A tool's answer when it can give it without waiting on anything; nullopt
// when it would have to wait, and then it has done nothing.
using QuickToolHandler = std::optional<std::string> (*)(const ToolParts& parts);

struct ToolRoute {
  ToolDefinition definition;
  ToolHandler handler;
  // False only for tools that answer from memory alone.
  bool may_block = true;
  // Set for tools without parameters that can often answer from memory alone.
  QuickToolHandler quick = nullptr;
};

// One tool as its family declares it.
struct ToolRow {
  const char* name;
  const char* description;
  std::shared_ptr<const nlohmann::json> (*schema)();  // null: no parameters
  ToolHandler handler;
  bool may_block = true;
  QuickToolHandler quick = nullptr;
};

// The row of a tool whose adapter takes its parameter record.
template <class P, std::string (*Adapter)(const ToolContext&, P)>
ToolRow tool(const char* name, const char* description) {
  return {name, description, &tool_params_schema<P>,
          [](const ToolContext& context, nlohmann::json* arguments) -> ToolOutcome {
            auto read = extract_tool_params<P>(arguments);
            if (!read) return std::move(read).error();
            return Adapter(context, std::move(read).value());
          }};
}

// The row of a tool without parameters: it never looks at the arguments.
template <std::string (*Adapter)(const ToolContext&)>
ToolRow tool(const char* name, const char* description) {
  return {name, description, nullptr,
          [](const ToolContext& context, nlohmann::json*) -> ToolOutcome { return Adapter(context); }};
}

// The same, with an answer that it gives at once when it can.
template <std::string (*Adapter)(const ToolContext&), std::optional<std::string> (*AtOnce)(const ToolParts&)>
ToolRow quick_tool(const char* name, const char* description) {
  ToolRow row = tool<Adapter>(name, description);
  row.quick = AtOnce;
  return row;
}

// The tool families, each declaring its rows beside its adapters.
std::vector<ToolRow> bench_tools();    // boards, serial port, builds
std::vector<ToolRow> sign_in_tools();  // platform sign-in
std::vector<ToolRow> cloud_tools();    // crash repair, OTA, fleet
std::vector<ToolRow> diagnose_tools();  // the local crash classifier
std::vector<ToolRow> debug_tools();    // on-chip debugging

using ToolRouter = std::unordered_map<std::string, ToolRoute>;

// A new catalogue of the 34 tools; the same on every build.
ToolRouter build_tool_router();

// The catalogue of this process: built at first use and only read after, so a
// request looks its tool up without building anything.
const ToolRouter& tool_catalogue();

// The schema of a tool without parameters: {"properties":{},"type":"object"}.
nlohmann::json empty_object_schema();

}  // namespace zav::mcp
