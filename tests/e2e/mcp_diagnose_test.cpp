// The MCP `diagnose` tool through the real `zav mcp` over HTTP on loopback,
// with a pseudo-terminal standing in for the board's serial port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

class McpDiagnose : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_POLICY"] = "0";
    server = std::make_unique<ServerChild>(
        std::vector<std::string>{zav_binary().string(), "mcp", "--port", std::to_string(port)}, bench.env,
        bench.root());
    ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(std::chrono::minutes(2));
    auto init = client->Post("/mcp", {{"Accept", "application/json, text/event-stream"}}, kInitialize,
                             "application/json");
    ASSERT_TRUE(init);
    session = init->get_header_value("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
  }

  std::string call(const json& arguments) {
    json request{{"jsonrpc", "2.0"},
                 {"id", ++id},
                 {"method", "tools/call"},
                 {"params", {{"name", "diagnose"}, {"arguments", arguments}}}};
    auto res = client->Post("/mcp", {{"Accept", "application/json"}, {"Mcp-Session-Id", session}}, request.dump(),
                            "application/json");
    if (!res) return "<no answer>";
    json answer = json::parse(res->body);
    if (!answer.contains("result")) return "<error " + answer.dump() + ">";
    EXPECT_EQ(answer["result"]["isError"], false);
    EXPECT_EQ(answer["result"]["content"].size(), 1u);
    return answer["result"]["content"][0]["text"];
  }

  static std::string crash_fixture(const std::string& name) {
    return read_file(fixtures_dir() / "esp32_crashes" / name);
  }

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::unique_ptr<ServerChild> server;
  std::unique_ptr<httplib::Client> client;
  std::string session;
  int id = 1;
};

TEST_F(McpDiagnose, CrashTextGivesTheCompactReport) {
  std::string text = call({{"serial_output", crash_fixture("load_store_alignment.log")}});
  json report = json::parse(text);
  EXPECT_EQ(text, report.dump()) << "compact, keys in byte order";
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["crash_class"], "unaligned_access");
  EXPECT_EQ(report["fault_addr"], "0x3ffc2a31");
  EXPECT_EQ(report["registers"]["EXCCAUSE"], "0x00000009");
  EXPECT_EQ(report.size(), 22u);
  EXPECT_TRUE(text.starts_with(R"({"abort_reason":null,"backtrace":["0x400d5e8c",)")) << text;

  json plain = json::parse(call({{"serial_output", "just a boot banner\n"}}));
  EXPECT_EQ(plain, json::parse(R"({"engine":"zav-local-diagnose/0.1.0","error":"no ESP32 panic signature found in input","ok":false,"raw_excerpt":"just a boot banner"})"));
}

TEST_F(McpDiagnose, MissingInputIsTheInputError) {
  PtyPair board;
  board.send(crash_fixture("brownout.log"));
  const std::string refusal = R"({"error":"provide serial_output= or capture_ms=","ok":false})";
  EXPECT_EQ(call(json::object()), refusal);
  // Given text wins, even empty: the port is not opened and its bytes stay unread.
  EXPECT_EQ(call({{"serial_output", ""}, {"capture_ms", 300}, {"port", board.port()}}), refusal);
  EXPECT_GT(board.unread_bytes(), 0);
}

TEST_F(McpDiagnose, ACaptureFromTheBoard) {
  PtyPair board;
  board.send(crash_fixture("abort_called.log"));
  json report = json::parse(call({{"capture_ms", 1500}, {"port", board.port()}, {"baud", 115200}}));
  EXPECT_EQ(report["crash_class"], "assert_failed");
  EXPECT_EQ(report["fault_pc"], "0x400d8b2f");
  EXPECT_EQ(report["cpu"], 1);

  // A board that sends nothing gives nothing to classify.
  EXPECT_EQ(call({{"capture_ms", 200}, {"port", board.port()}}),
            R"({"error":"provide serial_output= or capture_ms=","ok":false})");
}

TEST_F(McpDiagnose, AFailedCaptureSaysWhyInsteadOfReportingACleanLog) {
  std::string missing = (bench.root() / "ttyUSB9").string();
  json answer = json::parse(call({{"capture_ms", 100}, {"port", missing}}));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer.size(), 2u);
  std::string error = answer["error"];
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  json no_port = json::parse(call({{"capture_ms", 100}}));
  EXPECT_EQ(no_port, json::parse(R"({"error":"No port specified and no default port in config. Run `zav init` or pass --port explicitly.","ok":false})"));
}

}  // namespace
}  // namespace zav::test
