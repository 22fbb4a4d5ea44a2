// The MCP `diagnose` tool through the real `zav mcp` over HTTP on loopback,
// with a pseudo-terminal standing in for the board's serial port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/mcp_session.h"
#include "support/pty_pair.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Each test gets its own bench and its own `zav mcp` server, started in SetUp before the test body
// runs.
class McpDiagnose : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables are set before mcp.start, which is handed bench.env; set afterwards they
    // would not reach this server.
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_POLICY"] = "0";
    ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(2)));
  }

  // Returns the tool's text, which the tests parse as JSON or compare byte for byte.
  std::string call(const json& arguments) { return mcp.call_text("diagnose", arguments); }

  static std::string crash_fixture(const std::string& name) {
    return read_file(fixtures_dir() / "esp32_crashes" / name);
  }

  ZavBench bench;
  McpSession mcp;
};

TEST_F(McpDiagnose, CrashTextGivesTheCompactReport) {
  std::string text = call({{"serial_output", crash_fixture("load_store_alignment.log")}});
  json report = json::parse(text);
  // nlohmann's default json keeps keys sorted and dump adds no spaces, so an exact match means the
  // tool's text is already compact and sorted.
  EXPECT_EQ(text, report.dump()) << "compact, keys in byte order";
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["crash_class"], "unaligned_access");
  EXPECT_EQ(report["fault_addr"], "0x3ffc2a31");
  EXPECT_EQ(report["registers"]["EXCCAUSE"], "0x00000009");
  // Pins the report's shape: adding or dropping any key changes this count of 22.
  EXPECT_EQ(report.size(), 22u);
  EXPECT_TRUE(text.starts_with(R"({"abort_reason":null,"backtrace":["0x400d5e8c",)")) << text;

  // Text with no panic signature still gets a report, with ok false; the expected excerpt shows
  // the trailing newline dropped.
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
  // Bytes still waiting in the pty show the port was never opened or read.
  EXPECT_GT(board.unread_bytes(), 0);
}

TEST_F(McpDiagnose, ACaptureFromTheBoard) {
  PtyPair board;
  board.send(crash_fixture("abort_called.log"));
  // The log is queued before the call, so the capture finds it as soon as it opens the port.
  json report = json::parse(call({{"capture_ms", 1500}, {"port", board.port()}, {"baud", 115200}}));
  EXPECT_EQ(report["crash_class"], "assert_failed");
  EXPECT_EQ(report["fault_pc"], "0x400d8b2f");
  EXPECT_EQ(report["cpu"], 1);

  // A board that sends nothing gives nothing to classify.
  EXPECT_EQ(call({{"capture_ms", 200}, {"port", board.port()}}),
            R"({"error":"provide serial_output= or capture_ms=","ok":false})");
}

TEST_F(McpDiagnose, AFailedCaptureSaysWhyInsteadOfReportingACleanLog) {
  // A path under the bench root that was never created, so opening it fails.
  std::string missing = (bench.root() / "ttyUSB9").string();
  json answer = json::parse(call({{"capture_ms", 100}, {"port", missing}}));
  EXPECT_EQ(answer["ok"], false);
  // Only ok and error: a failed capture carries no report fields.
  EXPECT_EQ(answer.size(), 2u);
  std::string error = answer["error"];
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  json no_port = json::parse(call({{"capture_ms", 100}}));
  EXPECT_EQ(no_port, json::parse(R"({"error":"No port specified and no default port in config. Run `zav init` or pass --port explicitly.","ok":false})"));
}

}  // namespace
}  // namespace zav::test
