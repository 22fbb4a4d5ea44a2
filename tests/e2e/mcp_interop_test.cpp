// The real `zav mcp` driven by the official MCP TypeScript SDK client.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

std::filesystem::path interop_dir() { return std::filesystem::path(ZAV_SOURCE_DIR) / "tests" / "interop"; }

class McpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    node = find_program("node");
    ASSERT_FALSE(node.empty()) << "Node.js is needed for the interop tests";
    ASSERT_TRUE(std::filesystem::exists(interop_dir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/setup.sh: it installs the SDK into tests/interop";
    server = std::make_unique<ServerChild>(std::vector<std::string>{zav_binary().string(), "mcp", "--port", std::to_string(port)},
                                           bench.env, bench.root());
    ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  }

  json observe(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{node.string(), (interop_dir() / "observe_server.mjs").string(),
                                  "http://127.0.0.1:" + std::to_string(port) + "/mcp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.env = bench.env;
    options.timeout = std::chrono::seconds(120);
    ProcessResult run = run_process(argv, options);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  }

  std::string text_of(const json& outcome) {
    if (!outcome.contains("result")) return "<error " + outcome.dump() + ">";
    EXPECT_EQ(outcome["result"]["isError"], false);
    return outcome["result"]["content"][0]["text"];
  }

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::filesystem::path node;
  std::unique_ptr<ServerChild> server;
};

TEST_F(McpInterop, SdkClientInitializesListsAndCallsTheBenchTools) {
  // A pseudo-terminal plays the board: it answers once the tool's line arrives.
  PtyPair board;
  json seen;
  std::thread client([&] { seen = observe({board.port()}); });
  std::string received;
  for (int i = 0; i < 100 && received.find("hello bench\n") == std::string::npos; ++i) received += board.receive();
  board.send("board says hi\n");
  client.join();
  EXPECT_EQ(received, "hello bench\n");

  EXPECT_EQ(seen["serverInfo"], (json{{"name", "zav"}, {"version", "0.2.40"}}));
  EXPECT_EQ(seen["capabilities"], (json{{"tools", json::object()}}));
  EXPECT_EQ(seen["protocolVersion"], "2025-11-25");
  EXPECT_EQ(seen["instructions"].get<std::string>().rfind("zav MCP server — local bench tools, open by default", 0), 0u);

  std::ifstream in(fixtures_dir() / "mcp" / "tool_catalogue.json");
  EXPECT_EQ(seen["tools"], json::parse(in));
  EXPECT_TRUE(seen["nextCursor"].is_null());

  const json& calls = seen["calls"];
  json devices = json::parse(text_of(calls["list_devices"]));
  ASSERT_TRUE(devices["devices"].is_array());
  for (const auto& device : devices["devices"]) EXPECT_EQ(device.size(), 5u) << device;
  EXPECT_EQ(text_of(calls["get_device_info"]),
            R"({"baud":9600,"board":"Unknown","fqbn":"","port":")" + board.port() + R"(","product_id":"","vendor_id":""})");
  EXPECT_EQ(text_of(calls["serial_write"]), "OK: wrote 12 byte(s) to " + board.port());
  EXPECT_EQ(text_of(calls["serial_read"]), "board says hi\n");
  EXPECT_EQ(calls["unknown_tool"]["error"]["code"], -32602);
  EXPECT_EQ(calls["unknown_tool"]["error"]["message"], "MCP error -32602: tool not found");
  EXPECT_EQ(calls["missing_data"]["error"]["message"],
            "MCP error -32602: failed to deserialize parameters: missing field `data`");
}

TEST_F(McpInterop, TwoClientsAtOnceGetTheirOwnSessions) {
  json seen = observe();
  std::regex id("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(seen["sessionA"].get<std::string>(), id));
  EXPECT_TRUE(std::regex_match(seen["sessionB"].get<std::string>(), id));
  EXPECT_NE(seen["sessionA"], seen["sessionB"]);
  EXPECT_EQ(text_of(seen["concurrent"][0]), "ERROR: get_registers is not available in this build yet");
  EXPECT_EQ(text_of(seen["concurrent"][1]), "ERROR: get_registers is not available in this build yet");
  EXPECT_EQ(seen["concurrent"][2]["toolCount"], 34);
  EXPECT_EQ(seen["statusAfterTerminate"], 404);
  EXPECT_EQ(seen["sessionBStillServes"], true);
  EXPECT_FALSE(server->wait_for_exit(std::chrono::milliseconds(0)).has_value());
}

}  // namespace
}  // namespace zav::test
