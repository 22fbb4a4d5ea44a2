/*
 * Checks the MCP tool catalogue. The listing from McpServer must match a fixture file byte for
 * byte after dump_json. The router from build_tool_router holds one entry per exact tool name with
 * its definition and handler. Handlers are called directly with a context built from default
 * state. Parameter records shared between tools or builds on one thread give one schema object.
 */
#include "mcp_server/catalogue/tool_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json_text.h"
#include "mcp_server/catalogue/mcp_server.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// What a call hands its tool: nothing held, the configuration's defaults.
struct Call {
  McpServerServices services;
  PendingLoginSlot pending_login;
  DebugSessionSlot debug_session;
  ConfigSnapshot snapshot;
  ToolContext context() { return {{pending_login, debug_session, services}, snapshot}; }
};

// Reads the fixture from the directory the build passes in as ZAV_FIXTURES_DIR. An empty or
// missing file makes json::parse throw.
json expected_catalogue() {
  std::ifstream in(std::string(ZAV_FIXTURES_DIR) + "/mcp/tool_catalogue.json");
  return json::parse(in);
}

// Both sides go through dump_json, so key order and number text count, not only structural
// equality.
TEST(ToolCatalogue, ListingEqualsTheExpectedCatalogueByteForByte) {
  McpServer server;
  EXPECT_EQ(dump_json(server.list_tools()), dump_json(expected_catalogue()));
}

TEST(ToolCatalogue, TheWrittenListingIsTheListingAnswer) {
  McpServer server;
  json result = {{"tools", server.list_tools()}};
  EXPECT_EQ(*server.tool_listing_text(), dump_json(result));
  EXPECT_EQ(server.tool_listing_text(), McpServer().tool_listing_text());  // written once for all sessions
}

// The strict less-than between neighbours also proves that no name repeats.
TEST(ToolCatalogue, ListsThirtyFourToolsSortedWithThreeMembersEach) {
  json tools = McpServer().list_tools();
  ASSERT_EQ(tools.size(), 34u);
  EXPECT_EQ(tools.front()["name"], "auth_clear");
  EXPECT_EQ(tools.back()["name"], "step");
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].size(), 3u) << tools[i]["name"];
    if (i > 0) {
      EXPECT_LT(tools[i - 1]["name"].get<std::string>(), tools[i]["name"].get<std::string>());
    }
  }
}

// Records used by several tools, or built twice on one thread, give the same schema object.
// Parameterless tools get a fresh one each time, equal in content to empty_object_schema.
TEST(ToolCatalogue, SharedRecordsShareOneDocumentPerThread) {
  ToolRouter first = build_tool_router();
  ToolRouter second = build_tool_router();
  EXPECT_EQ(first.at("reset_device").definition.input_schema, first.at("get_device_info").definition.input_schema);
  EXPECT_EQ(first.at("serial_read").definition.input_schema, second.at("serial_read").definition.input_schema);
  // Tools without parameters get a schema of their own on every build.
  EXPECT_NE(first.at("list_devices").definition.input_schema, second.at("list_devices").definition.input_schema);
  EXPECT_EQ(*first.at("list_devices").definition.input_schema, empty_object_schema());
}

TEST(ToolCatalogue, LookupIsExactAndCaseSensitive) {
  ToolRouter router = build_tool_router();
  EXPECT_EQ(router.size(), 34u);
  EXPECT_EQ(router.count("List_devices"), 0u);
  EXPECT_EQ(router.count("list_devices "), 0u);
  EXPECT_EQ(router.count("list_devices"), 1u);
}

// The junk object is neither read nor refused.
TEST(ToolCatalogue, ToolsWithoutParametersIgnoreTheirArguments) {
  Call call;
  ToolRouter router = build_tool_router();
  json junk = {{"x", 1}};
  auto outcome = router.at("get_registers").handler(call.context(), &junk);
  ASSERT_TRUE(outcome.ok());
}

// The detail is the strict reader's message for the missing required key, given before the tool
// does anything.
TEST(ToolCatalogue, ParameterFailureStopsTheToolBeforeItRuns) {
  Call call;
  ToolRouter router = build_tool_router();
  json empty = json::object();
  auto outcome = router.at("serial_write").handler(call.context(), &empty);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().detail, "missing field `data`");
}

}  // namespace
}  // namespace zav::mcp
