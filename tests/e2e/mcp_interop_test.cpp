// The real `zav mcp` driven by the official MCP TypeScript SDK client.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/pty_pair.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Builds the path from ZAV_SOURCE_DIR, so the Node scripts and their node_modules are found in the
// source tree whatever the test's working directory is.
std::filesystem::path interop_dir() { return std::filesystem::path(ZAV_SOURCE_DIR) / "tests" / "interop"; }

// Each test gets its own bench, a loopback port chosen for it, and a running `zav mcp` child on
// that port; the Node scripts then connect to it as SDK clients.
class McpInterop : public ::testing::Test {
 protected:
  // Node and the installed SDK are checked before anything is launched, so a missing prerequisite
  // fails at once. The environment entry is set before the server child is created, so the server
  // runs with it.
  void SetUp() override {
    std::optional<std::filesystem::path> found = platform::find_executable("node");
    ASSERT_TRUE(found) << "Node.js is needed for the interop tests";
    node = *found;
    ASSERT_TRUE(std::filesystem::exists(interop_dir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/setup.sh: it installs the SDK into tests/interop";
    // What the SDK client makes of a compile is the point here, not the compiler.
    bench.env[kFakeStandInBuilds] = "1";
    server = std::make_unique<ServerChild>(std::vector<std::string>{zav_binary().string(), "mcp", "--port", std::to_string(port)},
                                           bench.env, bench.root());
    // Waits up to 20 seconds for the port to accept connections; if it never does, the server's
    // stderr is attached to the failure.
    ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  }

  // Runs observe_server.mjs against this server's /mcp URL with any extra arguments appended, and
  // parses its stdout as one JSON document of what the SDK client saw. A nonzero exit is recorded
  // but parsing still goes ahead, so a crashed script shows both its stderr and a parse exception.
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

  // Returns the first content text of a tool result and flags any result marked isError. An
  // outcome without "result", such as a JSON-RPC error, becomes a marker string holding the whole
  // outcome, so a string comparison fails with readable output.
  std::string text_of(const json& outcome) {
    if (!outcome.contains("result")) return "<error " + outcome.dump() + ">";
    EXPECT_EQ(outcome["result"]["isError"], false);
    return outcome["result"]["content"][0]["text"];
  }

  ZavBench bench;
  // Chosen once per test; the same value goes into the server's --port, the readiness wait and the
  // URL given to the script.
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::filesystem::path node;
  std::unique_ptr<ServerChild> server;
};

TEST_F(McpInterop, SdkClientInitializesListsAndCallsTheBenchTools) {
  // A pseudo-terminal plays the board: it answers once the tool's line arrives.
  PtyPair board;
  json seen;
  // The client runs on its own thread because its tool calls need the board to respond: this
  // thread reads serial_write's line and then sends the reply that serial_read must find.
  std::thread client([&] { seen = observe({board.port()}); });
  std::string received;
  // Keeps receiving until the whole line has arrived, with at most 100 receive calls. The check
  // below requires exact equality, so any extra bytes written by the tool fail it.
  for (int i = 0; i < 100 && received.find("hello bench\n") == std::string::npos; ++i) received += board.receive();
  board.send("board says hi\n");
  // Joined before `seen` is read, because the lambda assigns it.
  client.join();
  EXPECT_EQ(received, "hello bench\n");

  EXPECT_EQ(seen["serverInfo"], (json{{"name", "zav"}, {"version", "0.2.40"}}));
  EXPECT_EQ(seen["capabilities"], (json{{"tools", json::object()}}));
  EXPECT_EQ(seen["protocolVersion"], "2025-11-25");
  // rfind with position 0 is a prefix test, so only the opening of the instructions is pinned.
  EXPECT_EQ(seen["instructions"].get<std::string>().rfind("zav MCP server — local bench tools, open by default", 0), 0u);

  std::ifstream in(fixtures_dir() / "mcp" / "tool_catalogue.json");
  // The whole tool list must match the fixture, so changing any tool's name, description or schema
  // means updating tool_catalogue.json.
  EXPECT_EQ(seen["tools"], json::parse(in));
  EXPECT_TRUE(seen["nextCursor"].is_null());

  const json& calls = seen["calls"];
  json devices = json::parse(text_of(calls["list_devices"]));
  ASSERT_TRUE(devices["devices"].is_array());
  // Device objects must each have exactly five fields, whatever devices the test machine has.
  for (const auto& device : devices["devices"]) EXPECT_EQ(device.size(), 5u) << device;
  EXPECT_EQ(text_of(calls["get_device_info"]),
            R"({"baud":9600,"board":"Unknown","fqbn":"","port":")" + board.port() + R"(","product_id":"","vendor_id":""})");
  // 12 bytes is the length of "hello bench\n": 5 + 1 + 5 + 1.
  EXPECT_EQ(text_of(calls["serial_write"]), "OK: wrote 12 byte(s) to " + board.port());
  EXPECT_EQ(text_of(calls["serial_read"]), "board says hi\n");
  EXPECT_EQ(calls["unknown_tool"]["error"]["code"], -32602);
  EXPECT_EQ(calls["unknown_tool"]["error"]["message"], "MCP error -32602: tool not found");
  EXPECT_EQ(calls["missing_data"]["error"]["message"],
            "MCP error -32602: failed to deserialize parameters: missing field `data`");
}

TEST_F(McpInterop, TwoClientsAtOnceGetTheirOwnSessions) {
  // Session ids must be 64 lowercase hex characters and differ between the two clients. Debug
  // calls without debug_start come back as text, not as isError results. After a terminate, the
  // session answers 404 while the other one still serves.
  json seen = observe();
  std::regex id("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(seen["sessionA"].get<std::string>(), id));
  EXPECT_TRUE(std::regex_match(seen["sessionB"].get<std::string>(), id));
  EXPECT_NE(seen["sessionA"], seen["sessionB"]);
  EXPECT_EQ(text_of(seen["concurrent"][0]), "ERROR: no active debug session — call debug_start first");
  EXPECT_EQ(text_of(seen["concurrent"][1]), "ERROR: no active debug session — call debug_start first");
  EXPECT_EQ(seen["concurrent"][2]["toolCount"], 34);
  EXPECT_EQ(seen["statusAfterTerminate"], 404);
  EXPECT_EQ(seen["sessionBStillServes"], true);
  // A zero timeout makes this a non-blocking poll: the server must still be running.
  EXPECT_FALSE(server->wait_for_exit(std::chrono::milliseconds(0)).has_value());
}

TEST_F(McpInterop, SdkClientCompilesWithBothBackEnds) {
  install_fake_tools(bench, {"pio", "arduino-cli"});
  namespace fs = std::filesystem;
  fs::path work = bench.root() / "work";
  fs::create_directories(work);
  // The sketches are copied into the bench, so the Arduino back end's build folder, which sits
  // beside the sketch, stays inside the bench.
  fs::copy(fixtures_dir() / "sketches", work, fs::copy_options::recursive);
  struct Case {
    std::string backend, board;
    fs::path build;  // where the back end leaves the firmware of `blink`
    std::string elf, hex;
    std::string compile_step;  // the fakes' name for it
  };
  // The expected artifact paths differ by back end. The Arduino one is under the sketch, in a
  // folder named after the fqbn with dots, while the PlatformIO one is under bench.tmp()/zav_pio.
  for (const Case& c : {Case{"arduino", "arduino:avr:uno", work / "blink" / "build" / "arduino.avr.uno", "blink.ino.elf",
                             "blink.ino.hex", "arduino.compile"},
                        Case{"platformio", "uno", bench.tmp() / "zav_pio" / "blink" / ".pio" / "build" / "zav",
                             "firmware.elf", "firmware.hex", "pio.compile"}}) {
    SCOPED_TRACE(c.backend);
    // The back end is read from the configuration at every call, so one server serves both.
    std::string config = R"({"version": "1", "default_device": {"port": null, "fqbn": null}, "build": {"backend": ")" +
                         c.backend + R"("}})";
    write_file(bench.config_file(), config);
    // The first compile, of the broken sketch, fails as the compiler would fail it.
    set_fake_scenario(bench, broken_compile_scenario(c.compile_step));
    json args = json::array({{{"sketch", (work / "broken").string()}, {"board", c.board}},
                             {{"sketch", (work / "blink").string()}, {"board", c.board}}});
    // The result at index 0 belongs to the broken sketch and the one at index 1 to blink, matching
    // the order of `args`.
    json seen = observe({"--compile", args.dump()});
    ASSERT_EQ(seen["compile"].size(), 2u) << seen;

    std::string text = text_of(seen["compile"][1]);
    json built = json::parse(text);
    // nlohmann's default object keeps keys sorted and dump() is compact, so this round trip holds
    // only if the server sends compact, key-sorted JSON.
    EXPECT_EQ(built.dump(), text) << "compact, keys in ascending order";
    EXPECT_EQ(built["ok"], true) << text;
    EXPECT_EQ(built["fqbn"], c.board);
    EXPECT_EQ(built["elf"], (c.build / c.elf).string());
    EXPECT_EQ(built["image"], (c.build / c.hex).string());
    EXPECT_EQ(built["artifacts"], (json{{"elf", (c.build / c.elf).string()}, {"hex", (c.build / c.hex).string()}}));
    EXPECT_EQ(built["errors"], json::array());

    json failed = json::parse(text_of(seen["compile"][0]));
    EXPECT_EQ(failed["ok"], false);
    ASSERT_FALSE(failed["errors"].empty());
    EXPECT_NE(failed["errors"][0].get<std::string>().find("broken.ino"), std::string::npos) << failed["errors"];
    EXPECT_TRUE(failed["image"].is_null());

    EXPECT_EQ(read_file(bench.config_file()), config);  // no last build recorded
  }
}

}  // namespace
}  // namespace zav::test
