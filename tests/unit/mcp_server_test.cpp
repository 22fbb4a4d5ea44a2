/*
 * Tests how McpServer wraps tool calls, using a RecordingPolicy and a Fixture that supplies the
 * nudge hooks. A successful call's text is followed by the policy's hint and, on every period-th
 * counted call, a nudge. The count lives in a tool_calls atomic shared by copies of the server,
 * and the policy's record writes bench_state. Errors, task requests and switched-off hooks leave
 * the count and the records alone. Later tests cover the tool listing, the initialize
 * instructions, tool_may_block, and try_call_tool, which declines while the debug session's mutex
 * is held.
 */
#include "mcp_server/catalogue/mcp_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/scoped_env.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

class RecordingPolicy : public BenchPolicyRecorder {
 public:
  bool enabled() override { return on; }
  // Takes its own mutex for the record list, then the slot's mutex before writing state. Every
  // record sets the same device and returns the current hint, which may be empty.
  std::optional<std::string> record(BenchStateSlot& slot, const ConfigSnapshot&, const std::string& tool,
                                    const std::string& text, uint64_t elapsed_ms) override {
    // Sessions call it from their own threads, as they call the real recorder.
    std::lock_guard record_lock(mutex);
    // Records are "tool|text", with the tool's text before any hint or nudge is added.
    calls.push_back(tool + "|" + text);
    last_elapsed = elapsed_ms;
    std::lock_guard lock(slot.mutex);
    slot.state = NodeDims{"uno", "none"};
    return hint;
  }
  std::mutex mutex;
  bool on = true;
  std::optional<std::string> hint;
  std::vector<std::string> calls;
  uint64_t last_elapsed = 0;
};

struct Fixture {
  // Shared, so the server records into the same object the test inspects.
  std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
  bool nudges_off = false;
  uint64_t period = 5;
  std::vector<std::pair<uint64_t, uint64_t>> nudge_asks;
  std::mutex nudge_mutex;  // sessions ask from their own threads

  McpServerServices services() {
    McpServerServices s;
    s.policy = policy;
    // The hooks capture this and read the fields at each call, so a change made after the server
    // is built takes effect on the next call.
    s.nudge.disabled = [this](const ConfigSnapshot&) { return nudges_off; };
    s.nudge.period = [this](const ConfigSnapshot&) { return period; };
    s.nudge.text = [this](uint64_t n, uint64_t p) -> std::optional<std::string> {
      std::lock_guard lock(nudge_mutex);
      nudge_asks.emplace_back(n, p);
      // A nudge is given only when n is a multiple of p; with p = 5 that is calls 5, 10 and so on.
      if (n % p != 0) return std::nullopt;
      return "nudge " + std::to_string(n);
    };
    return s;
  }
};

std::vector<std::string> texts_of(const ToolAnswer& answer) {
  std::vector<std::string> out;
  // An error becomes a single "<error message>" entry, so error and text answers compare as lists.
  if (!answer.ok()) return {"<error " + answer.error().message + ">"};
  const json& result = answer.value();
  // Each successful result must report isError false, carry no structuredContent, and hold items
  // of exactly a type and a text.
  EXPECT_EQ(result["isError"], false);
  EXPECT_FALSE(result.contains("structuredContent"));
  for (const auto& item : result["content"]) {
    EXPECT_EQ(item.size(), 2u);
    EXPECT_EQ(item["type"], "text");
    out.push_back(item["text"]);
  }
  return out;
}

// debug_stop's answer with no debug session held: a tool text that needs no board.
const std::string kUnwired = "OK: no active debug session";

TEST(CallTool, ContentIsToolTextThenHintThenNudge) {
  Fixture f;
  f.policy->hint = "[zav policy] try reset_device";
  f.period = 1;
  McpServer server(f.services());
  auto texts = texts_of(server.call_tool("debug_stop", nullptr));
  // Period 1 makes the first counted call carry "nudge 1" after the tool text and the hint.
  EXPECT_EQ(texts, (std::vector<std::string>{kUnwired, "[zav policy] try reset_device", "nudge 1"}));
  EXPECT_EQ(f.policy->calls, (std::vector<std::string>{"debug_stop|" + kUnwired}));
  // The record call wrote the device into the server's shared bench state.
  ASSERT_TRUE(server.bench_state->state.has_value());
  EXPECT_EQ(server.bench_state->state->device, "uno");
}

TEST(CallTool, EveryPeriodthCountedCallCarriesTheNudge) {
  Fixture f;
  McpServer server(f.services());
  std::vector<size_t> sizes;
  for (int i = 0; i < 10; ++i) sizes.push_back(texts_of(server.call_tool("debug_stop", nullptr)).size());
  // With period 5, only calls 5 and 10 carry a second text.
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, 1, 1, 2, 1, 1, 1, 1, 2}));
  EXPECT_EQ(server.tool_calls->load(), 10u);
  EXPECT_EQ(f.nudge_asks.back(), (std::pair<uint64_t, uint64_t>{10, 5}));
}

TEST(CallTool, JsonRpcErrorsRecordNothingAndAreNotCounted) {
  Fixture f;
  McpServer server(f.services());
  auto unknown = server.call_tool("no_such_tool", nullptr);
  ASSERT_FALSE(unknown.ok());
  // An unknown tool and a missing field both give -32602 before the tool runs.
  EXPECT_EQ(unknown.error().code, -32602);
  EXPECT_EQ(unknown.error().message, "tool not found");

  json empty = json::object();
  auto bad = server.call_tool("serial_write", &empty);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, -32602);
  EXPECT_EQ(bad.error().message, "failed to deserialize parameters: missing field `data`");

  EXPECT_TRUE(f.policy->calls.empty());
  EXPECT_EQ(server.tool_calls->load(), 0u);
  texts_of(server.call_tool("debug_stop", nullptr));
  // Neither error advanced the count, so the first success is asked about as n = 1.
  EXPECT_EQ(f.nudge_asks.front().first, 1u);  // the next successful call is n = 1
}

TEST(CallTool, SwitchedOffPolicyAndNudgesLeaveStateAlone) {
  Fixture f;
  f.policy->on = false;
  f.nudges_off = true;
  f.period = 1;
  McpServer server(f.services());
  // The switched-off policy records nothing and sets no state. With nudges off, the call is not
  // counted either.
  EXPECT_EQ(texts_of(server.call_tool("debug_stop", nullptr)), std::vector<std::string>{kUnwired});
  EXPECT_TRUE(f.policy->calls.empty());
  EXPECT_FALSE(server.bench_state->state.has_value());
  EXPECT_EQ(server.tool_calls->load(), 0u);
  f.nudges_off = false;  // counting goes on from where it stood
  // Counting resumes at n = 1, and with period 1 that call is nudged.
  EXPECT_EQ(texts_of(server.call_tool("debug_stop", nullptr)).size(), 2u);
  EXPECT_EQ(server.tool_calls->load(), 1u);
}

TEST(CallTool, CopiesShareOneCounterAcrossThreads) {
  Fixture f;
  McpServer prototype(f.services());
  std::atomic<int> nudged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, calls = t == 0 ? 3 : 2] {
      // Each copy shares the prototype's counter, so the 3 and 2 calls count to 5 together.
      McpServer session = prototype;  // one copy per session
      for (int i = 0; i < calls; ++i)
        if (texts_of(session.call_tool("debug_stop", nullptr)).size() == 2) ++nudged;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(prototype.tool_calls->load(), 5u);
  // With period 5, exactly one of the five calls carries the nudge, whichever thread makes the
  // fifth.
  EXPECT_EQ(nudged.load(), 1);
}

// The nudge hooks a server gets by default read ZAV_NO_NUDGE and ZAV_NUDGE_EVERY at every call.
TEST(CallTool, DefaultNudgesFollowTheEnvironmentAtEachCall) {
  test::ScopedEnv env;
  env.unset("ZAV_NO_NUDGE");
  env.set("ZAV_NUDGE_EVERY", "1");
  McpServer server;
  auto first = texts_of(server.call_tool("debug_stop", nullptr));
  auto second = texts_of(server.call_tool("debug_stop", nullptr));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // The default text comes from nudge_text(n, period) and differs between n = 1 and n = 2.
  EXPECT_EQ(first[1], *nudge_text(1, 1));
  EXPECT_EQ(second[1], *nudge_text(2, 1));
  EXPECT_NE(first[1], second[1]);

  // With ZAV_NO_NUDGE set, the call gets no nudge and is not counted, so the count stays at 2.
  env.set("ZAV_NO_NUDGE", "yes");
  EXPECT_EQ(texts_of(server.call_tool("debug_stop", nullptr)).size(), 1u);
  EXPECT_EQ(server.tool_calls->load(), 2u);

  env.unset("ZAV_NO_NUDGE");
  env.unset("ZAV_NUDGE_EVERY");  // back to every fifth call
  std::vector<size_t> sizes;
  for (int i = 0; i < 3; ++i) sizes.push_back(texts_of(server.call_tool("debug_stop", nullptr)).size());
  // The count was 2, so the next calls are 3, 4 and 5, and only the fifth is nudged under the
  // default period.
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, 2}));
}

TEST(CallTool, TaskRequestsRunNoToolAndCountNothing) {
  Fixture f;
  f.period = 1;
  McpServer server(f.services());
  struct Case {
    const char* tool;
    int code;
    const char* message;
  };
  // list_devices forbids task invocation, so it gets -32602; an unknown tool with a task gets
  // -32603.
  for (const Case& c : {Case{"list_devices", -32602, "Tool does not support task-based invocation"},
                        Case{"no_such_tool", -32603, "Task processing not implemented"}}) {
    json params = {{"name", c.tool}, {"arguments", json::object()}, {"task", json::object()}};
    auto answer = answer_request(server, "tools/call", params);
    ASSERT_FALSE(answer.ok()) << c.tool;
    EXPECT_EQ(answer.error().code, c.code) << c.tool;
    EXPECT_EQ(answer.error().message, c.message) << c.tool;
  }
  EXPECT_TRUE(f.policy->calls.empty());
  EXPECT_TRUE(f.nudge_asks.empty());
  // A refused task request runs no tool, asks for no nudge, and leaves the count at zero.
  EXPECT_EQ(server.tool_calls->load(), 0u);
}

TEST(ListTools, CursorIsIgnoredAndThereIsNoNextCursor) {
  McpServer server;
  auto first = answer_request(server, "tools/list", nullptr);
  auto paged = answer_request(server, "tools/list", {{"cursor", "page-2"}});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(paged.ok());
  EXPECT_EQ(first.value(), paged.value());
  // The answer holds only "tools", with no next cursor, whatever cursor was sent.
  EXPECT_EQ(paged.value().size(), 1u);  // "tools" only
  EXPECT_EQ(paged.value()["tools"].size(), 34u);
}

TEST(ServerInfo, InstructionsFollowTheBearerSwitchAtEachInitialize) {
  test::ScopedEnv env;
  env.unset("ZAV_MCP_REQUIRE_AUTH");
  McpServer server;
  json open = server.get_server_info();
  EXPECT_EQ(open["capabilities"], (json{{"tools", json::object()}}));
  EXPECT_EQ(open["serverInfo"], (json{{"name", "zav"}, {"version", "0.2.40"}}));
  EXPECT_EQ(open["protocolVersion"], "2025-11-25");
  // The information has exactly protocolVersion, capabilities, serverInfo and instructions.
  EXPECT_EQ(open.size(), 4u);
  EXPECT_EQ(open["instructions"].get<std::string>().rfind(
                "zav MCP server — local bench tools, open by default (no authentication). Set "
                "ZAV_MCP_REQUIRE_AUTH=1 to require an HTTP Bearer token on /mcp. ",
                0),
            0u);
  // The instructions must end with the parenthesized address.
  EXPECT_EQ(open["instructions"].get<std::string>().find("(https://zav.example.com)."),
            open["instructions"].get<std::string>().size() - std::string("(https://zav.example.com).").size());
  // A value with surrounding spaces and mixed case still turns the Bearer requirement on. The
  // instructions are built anew at this call, not at construction.
  env.set("ZAV_MCP_REQUIRE_AUTH", " Yes ");
  EXPECT_EQ(server.get_server_info()["instructions"].get<std::string>().rfind(
                "zav MCP server — the /mcp endpoint requires HTTP Bearer authentication (ZAV_MCP_REQUIRE_AUTH is "
                "set). Use `zav auth login` to obtain a token, then pass it as Authorization: Bearer <token> on "
                "every request. ",
                0),
            0u);
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

TEST(ToolMayBlock, OnlyToolsThatAnswerFromMemoryRunWhereTheyArrive) {
  Fixture f;
  f.policy->on = false;
  McpServer server(f.services());
  struct Case {
    const char* tool;
    bool may_block;
  };
  // Every known tool named here may block; only an unknown name answers at once.
  for (const Case& c : {Case{"flash", true}, Case{"compile", true}, Case{"serial_read", true}, Case{"list_devices", true},
                        Case{"auth_status", true}, Case{"ota_deploy", true}, Case{"debug_stop", true},
                        Case{"gdb_command", true}, Case{"no_such_tool", false}})
    EXPECT_EQ(server.tool_may_block(c.tool), c.may_block) << c.tool;
  // A recorded call may write the policy's files, so none is left to a connection's thread;
  // only a quick answer is given there (its recording queues the files' work elsewhere).
  f.policy->on = true;
  // With the policy switched on, debug_stop still may block.
  EXPECT_TRUE(server.tool_may_block("debug_stop"));
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

TEST(TryCallTool, AnswersAtOnceOnlyWhatNeedsNoWaitAndRecordsItLikeAnyCall) {
  Fixture f;
  f.period = 2;
  f.policy->hint = "hint";
  McpServer server(f.services());
  // Tools that always reach outside the process are never tried here.
  for (const char* tool : {"flash", "serial_read", "list_devices", "gdb_command", "auth_status"})
    EXPECT_FALSE(server.try_call_tool(tool, nullptr).has_value()) << tool;
  // Declined tools are neither recorded nor counted.
  EXPECT_TRUE(f.policy->calls.empty());
  EXPECT_TRUE(f.nudge_asks.empty());

  auto unknown = server.try_call_tool("no_such_tool", nullptr);
  // An unknown tool is answered at once with its error.
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(texts_of(*unknown), std::vector<std::string>{"<error tool not found>"});

  // With the slot free and empty the answer is the full call's: text, hint, nudge.
  auto first = server.try_call_tool("debug_stop", nullptr);
  ASSERT_TRUE(first.has_value());
  // The count is 1 with period 2, so the first quick answer carries the hint but no nudge.
  EXPECT_EQ(texts_of(*first), (std::vector<std::string>{kUnwired, "hint"}));
  auto second = server.try_call_tool("get_session_info", nullptr);
  ASSERT_TRUE(second.has_value());
  // The second counted call is 2, a multiple of 2, so it carries "nudge 2".
  EXPECT_EQ(texts_of(*second), (std::vector<std::string>{R"({"active":false,"halted":false})", "hint", "nudge 2"}));
  EXPECT_EQ(f.policy->calls, (std::vector<std::string>{"debug_stop|" + kUnwired,
                                                       R"(get_session_info|{"active":false,"halted":false})"}));
  // The full call gives the same tool text as the quick path.
  EXPECT_EQ(texts_of(server.call_tool("get_session_info", nullptr))[0], R"({"active":false,"halted":false})");

  // A debug tool that holds the slot makes the others wait: they go to the pool untouched.
  std::unique_lock held(server.debug_session->mutex);
  // The lock stays held until the test ends, and the tries below run on other threads.
  auto calls_before = f.policy->calls.size();
  auto counted_before = server.tool_calls->load();
  std::optional<ToolAnswer> busy;
  std::thread other([&] { busy = server.try_call_tool("debug_stop", nullptr); });
  other.join();
  // With the debug slot taken, the quick path declines instead of waiting.
  EXPECT_FALSE(busy.has_value());
  std::thread info([&] { busy = server.try_call_tool("get_session_info", nullptr); });
  info.join();
  EXPECT_FALSE(busy.has_value());
  EXPECT_EQ(f.policy->calls.size(), calls_before);
  // Declined tries leave no record and no count, so the calls can later run through the ordinary
  // path unchanged.
  EXPECT_EQ(server.tool_calls->load(), counted_before);
}

}  // namespace
}  // namespace zav::mcp
