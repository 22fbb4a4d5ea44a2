// Requests nested far deeper than any real one, in every member where a
// client could put them, sent to the real `zav mcp`: each is answered with a
// JSON-RPC parse error and the server goes on serving. One that reaches the
// nesting limit exactly is read as any other.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/mcp_session.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

const std::string kRefusal = "fail to deserialize request body JSON nested deeper than 64 levels";

std::string arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string objects(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "0" + std::string(levels, '}');
}

std::string debug_stop_with(const std::string& extra) {
  return R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"debug_stop","arguments":{"x":)" + extra +
         "}}}";
}

class McpDeepRequest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(2))); }

  // The tool's own text; a hint or nudge may follow it.
  void expect_served() {
    EXPECT_EQ(mcp.call_texts("debug_stop", json::object()).at(0), "OK: no active debug session");
  }

  ZavBench bench;
  McpSession mcp;
};

TEST_F(McpDeepRequest, NestingPastTheLimitAnywhereIsAParseErrorAndTheServerGoesOn) {
  // Two million levels fill the 4 MiB that a body may hold.
  const std::string deep = arrays(2'000'000);
  struct Case {
    const char* where;
    std::string body;
  } cases[] = {
      {"tool arguments", debug_stop_with(deep)},
      {"the params of an unknown method", R"({"jsonrpc":"2.0","id":6,"method":"no/such","params":{"x":)" + deep + "}}"},
      {"initialize params",
       R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":)" +
           deep + R"(,"clientInfo":{"name":"t","version":"1"}}})"},
      {"the id", R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"tools/list"})"},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"x":)" + deep + "}}"},
      {"a response's result", R"({"jsonrpc":"2.0","id":3,"result":)" + deep + "}"},
      {"the whole body", deep},
      {"objects in tool arguments", debug_stop_with(objects(690'000))},
      {"one level past the limit", debug_stop_with(arrays(62))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_LE(c.body.size(), 4u << 20);
    auto res = mcp.post(c.body);
    ASSERT_TRUE(res) << "no answer: the server is gone";
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, json({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", kRefusal}}}}).dump());
    expect_served();
  }
}

TEST_F(McpDeepRequest, ARequestAtTheLimitIsReadAsAnyOther) {
  // The body, params and arguments are three levels; 61 more make 64.
  for (const std::string& extra : {arrays(61), "[" + objects(60) + "]"}) {
    auto res = mcp.post(debug_stop_with(extra));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["result"]["content"][0]["text"], "OK: no active debug session") << res->body;
  }
}

}  // namespace
}  // namespace zav::test
