/*
 * Tests the MCP protocol layer's request dispatch through RecordingHandler, which reports fixed
 * server info, one listed tool, a task-support mode for three tool names, and counts calls.
 * answer_request turns a method and parameters into a result or a JSON-RPC error. The
 * parameterized tables check that fixed answers and malformed calls never reach call_tool, and
 * that task support is decided before any call. negotiate_protocol_version is checked alone.
 * written_answer is compared with the text that rpc_result and dump_json make from
 * answer_request's listing.
 */
#include "mcp_server/protocol/mcp_protocol.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// A handler that records what reaches it.
class RecordingHandler : public McpHandler {
 public:
  // The "x" version here is not what initialize answers. The initialize test shows the answer
  // carries the negotiated version instead.
  json get_server_info() override { return {{"protocolVersion", "x"}, {"serverInfo", {{"name", "t"}}}}; }
  json list_tools() override { return json::array({{{"name", "only"}}}); }
  // Any other name, such as "unknown_tool" or "x", has no declared task support.
  std::optional<TaskSupport> find_tool_task_support(const std::string& name) override {
    if (name == "forbidden_tool") return TaskSupport::forbidden;
    if (name == "optional_tool") return TaskSupport::optional;
    if (name == "required_tool") return TaskSupport::required;
    return std::nullopt;
  }
  ToolAnswer call_tool(const std::string& name, json* arguments) override {
    ++calls;
    last_name = name;
    // A null pointer is recorded as the string "absent", so tests can tell missing arguments apart
    // from an empty object.
    last_arguments = arguments ? *arguments : json("absent");
    return json{{"content", json::array()}};
  }
  int calls = 0;
  std::string last_name;
  json last_arguments;
};

std::string error_of(const ToolAnswer& answer, int* code = nullptr) {
  // "<result>" never equals an expected error message, so a success where an error was expected
  // fails the comparison.
  if (answer.ok()) return "<result>";
  if (code) *code = answer.error().code;
  return answer.error().message;
}

TEST(ProtocolVersion, OnlyReleasedVersionsTheServerSpeaksAreEchoed) {
  struct Case {
    const char* requested;
    const char* answered;
  };
  // Only exact released strings are echoed back. Anything else, including a later date, a
  // truncated one, trailing whitespace or an empty string, gets "2025-11-25".
  for (const Case& c : {Case{"2025-06-18", "2025-06-18"}, Case{"2024-11-05", "2024-11-05"},
                        Case{"2025-03-26", "2025-03-26"}, Case{"2025-11-25", "2025-11-25"},
                        Case{"2026-01-01", "2025-11-25"}, Case{"2025-11-2", "2025-11-25"},
                        Case{"1999-01-01", "2025-11-25"}, Case{"2025-06-18 ", "2025-11-25"},
                        Case{"", "2025-11-25"}}) {
    EXPECT_EQ(negotiate_protocol_version(c.requested), c.answered) << '"' << c.requested << '"';
  }
}

TEST(MethodTable, InitializeNegotiatesOnTheServerInformation) {
  RecordingHandler handler;
  json params = {{"protocolVersion", "2025-06-18"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "c"}, {"version", "1"}}}};
  auto answer = answer_request(handler, "initialize", params);
  ASSERT_TRUE(answer.ok());
  // The requested supported version replaces the handler's own "x", while the rest of the
  // handler's information is kept.
  EXPECT_EQ(answer.value()["protocolVersion"], "2025-06-18");
  EXPECT_EQ(answer.value()["serverInfo"]["name"], "t");
}

struct FixedAnswer {
  const char* method;
  const char* params;
  const char* result;  // compact JSON, or null for an error
  const char* error;   // the -32601 message
};

// Names each case by method and parameters in failure output.
void PrintTo(const FixedAnswer& c, std::ostream* os) { *os << c.method << " " << c.params; }

class FixedAnswerTest : public ::testing::TestWithParam<FixedAnswer> {};

TEST_P(FixedAnswerTest, Answers) {
  const auto& c = GetParam();
  RecordingHandler handler;
  auto answer = answer_request(handler, c.method, json::parse(c.params));
  if (c.result) {
    ASSERT_TRUE(answer.ok()) << error_of(answer);
    EXPECT_EQ(answer.value().dump(), c.result);
  } else {
    int code = 0;
    EXPECT_EQ(error_of(answer, &code), c.error);
    EXPECT_EQ(code, -32601);
  }
  // Not one of these methods, not even a malformed tools/call, may reach the handler's call_tool.
  EXPECT_EQ(handler.calls, 0);
}

// Every error case answers -32601 with the method name as its message. This covers unimplemented
// methods, an unknown method, tools/call with no string name or with non-object arguments, a
// non-string cursor, initialize without capabilities or clientInfo, and an empty completion
// request. A string cursor is accepted and ignored.
INSTANTIATE_TEST_SUITE_P(
    Methods, FixedAnswerTest,
    ::testing::Values(FixedAnswer{"ping", "null", "{}", nullptr}, FixedAnswer{"ping", "{}", "{}", nullptr},
                      FixedAnswer{"tools/list", "null", R"({"tools":[{"name":"only"}]})", nullptr},
                      FixedAnswer{"tools/list", R"({"cursor":"abc"})", R"({"tools":[{"name":"only"}]})", nullptr},
                      FixedAnswer{"prompts/list", "{}", R"({"prompts":[]})", nullptr},
                      FixedAnswer{"resources/list", "null", R"({"resources":[]})", nullptr},
                      FixedAnswer{"resources/templates/list", "{}", R"({"resourceTemplates":[]})", nullptr},
                      FixedAnswer{"completion/complete",
                                  R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})",
                                  R"({"completion":{"values":[]}})", nullptr},
                      FixedAnswer{"prompts/get", R"({"name":"p"})", nullptr, "prompts/get"},
                      FixedAnswer{"logging/setLevel", R"({"level":"info"})", nullptr, "logging/setLevel"},
                      FixedAnswer{"resources/read", R"({"uri":"x"})", nullptr, "resources/read"},
                      FixedAnswer{"tasks/list", "{}", nullptr, "tasks/list"},
                      FixedAnswer{"no/such", "{}", nullptr, "no/such"},
                      FixedAnswer{"tools/call", R"({"arguments":{}})", nullptr, "tools/call"},
                      FixedAnswer{"tools/call", R"({"name":5})", nullptr, "tools/call"},
                      FixedAnswer{"tools/call", R"({"name":"x","arguments":[1]})", nullptr, "tools/call"},
                      FixedAnswer{"tools/call", R"({"name":"x","arguments":"a"})", nullptr, "tools/call"},
                      FixedAnswer{"tools/list", R"({"cursor":7})", nullptr, "tools/list"},
                      FixedAnswer{"initialize", R"({"protocolVersion":"2025-06-18"})", nullptr, "initialize"},
                      FixedAnswer{"completion/complete", "{}", nullptr, "completion/complete"}));

TEST(WrittenAnswer, IsTheListingAnswerTheJsonWayWouldWrite) {
  RecordingHandler handler;
  // The ids cover a number, a string with an escaped quote, and a negative number, so the
  // pre-written text must escape and render each as the JSON way does.
  for (const char* id : {"7", R"("a\"b")", "-3"}) {
    for (const char* params : {"null", R"({"cursor":"abc"})"}) {
      RpcMessage message{MessageKind::request, json::parse(id), "tools/list", json::parse(params)};
      auto written = written_answer(handler, message);
      ASSERT_TRUE(written.has_value()) << id << " " << params;
      auto answer = answer_request(handler, "tools/list", message.params);
      ASSERT_TRUE(answer.ok());
      // The shortcut's text must equal, byte for byte, what rpc_result and dump_json make of the
      // ordinary answer.
      EXPECT_EQ(*written, dump_json(rpc_result(message.id, answer.value())));
    }
  }
  // Anything else takes the ordinary way, and so gets its ordinary error.
  for (const RpcMessage& other : {RpcMessage{MessageKind::request, 1, "tools/list", json::parse(R"({"cursor":7})")},
                                  RpcMessage{MessageKind::request, 1, "ping", nullptr},
                                  RpcMessage{MessageKind::notification, nullptr, "tools/list", nullptr}}) {
    // A non-string cursor, another method, or a notification gives no pre-written text, so those
    // go through ordinary dispatch.
    EXPECT_EQ(written_answer(handler, other), std::nullopt) << other.method;
  }
}

struct TaskCase {
  const char* tool;
  bool task;
  // The message is null when the call reaches the handler.
  int code;  // 0: the call reaches the handler
  const char* message;
};

void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.tool << (c.task ? " with task" : ""); }

class TaskCheckTest : public ::testing::TestWithParam<TaskCase> {};

// Read from the table: with a task, a forbidden tool gives -32602 and every other tool gives
// -32603. Without a task, only a required tool is refused, with -32601, and the rest reach the
// handler once.
TEST_P(TaskCheckTest, DecidesBeforeTheCall) {
  const auto& c = GetParam();
  RecordingHandler handler;
  json params = {{"name", c.tool}, {"arguments", json::object()}};
  if (c.task) params["task"] = json::object();
  auto answer = answer_request(handler, "tools/call", params);
  if (c.code == 0) {
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(handler.calls, 1);
  } else {
    int code = 0;
    EXPECT_EQ(error_of(answer, &code), c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(handler.calls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TaskCheckTest,
    ::testing::Values(TaskCase{"forbidden_tool", true, -32602, "Tool does not support task-based invocation"},
                      TaskCase{"forbidden_tool", false, 0, nullptr},
                      TaskCase{"unknown_tool", true, -32603, "Task processing not implemented"},
                      TaskCase{"unknown_tool", false, 0, nullptr},
                      TaskCase{"optional_tool", true, -32603, "Task processing not implemented"},
                      TaskCase{"optional_tool", false, 0, nullptr},
                      TaskCase{"required_tool", false, -32601, "Tool requires task-based invocation"},
                      TaskCase{"required_tool", true, -32603, "Task processing not implemented"}));

TEST(ToolsCall, NullTaskAndNullArgumentsCountAsAbsent) {
  RecordingHandler handler;
  // A null task counts as no task, so even the forbidden tool is called. Null arguments reach the
  // handler as a null pointer.
  auto answer = answer_request(handler, "tools/call", {{"name", "forbidden_tool"}, {"task", nullptr}, {"arguments", nullptr}});
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(handler.last_arguments, "absent");
  // An extra _meta field is ignored, and the arguments object passes through unchanged.
  EXPECT_TRUE(answer_request(handler, "tools/call", {{"name", "x"}, {"arguments", {{"k", 1}}}, {"_meta", {{"p", 1}}}}).ok());
  EXPECT_EQ(handler.last_name, "x");
  EXPECT_EQ(handler.last_arguments, (json{{"k", 1}}));
}

}  // namespace
}  // namespace zav::mcp
