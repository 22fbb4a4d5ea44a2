/*
 * Builds the tool router from the five families' rows, giving rows without a schema the empty
 * object schema. The router is kept in a static that is built on first use.
 */
#include "mcp_server/catalogue/tool_catalogue.h"


namespace zav::mcp {

using nlohmann::json;

json ToolDefinition::to_json() const {
  return {{"name", name}, {"description", description}, {"inputSchema", *input_schema}};
}

json empty_object_schema() { return {{"properties", json::object()}, {"type", "object"}}; }

ToolRouter build_tool_router() {
  ToolRouter router;
  for (auto family : {bench_tools, sign_in_tools, cloud_tools, diagnose_tools, debug_tools}) {
    for (const ToolRow& row : family()) {
      auto schema = row.schema ? row.schema() : std::make_shared<const json>(empty_object_schema());
      // insert_or_assign lets a later family's row replace an earlier row with the same name.
      router.insert_or_assign(
          row.name, ToolRoute{{row.name, row.description, std::move(schema)}, row.handler, row.may_block, row.quick});
    }
  }
  return router;
}

const ToolRouter& tool_catalogue() {
  static const ToolRouter catalogue = build_tool_router();
  return catalogue;
}

}  // namespace zav::mcp
