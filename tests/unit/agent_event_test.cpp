/*
 * Checks decode_agent_event against a table of event names and payloads, comparing all four
 * decoded fields for every row. The rows cover each kind the decoder yields, malformed or mistyped
 * payloads, and JSON nesting on either side of the depth limit.
 */
#include "tools/cloud/agent_event.h"

#include <gtest/gtest.h>

namespace zav::tools {
namespace {

using Kind = AgentEvent::Kind;

TEST(AgentEvent, DecodesEachNameAndKind) {
  // Data nested past the limit cannot be read, and counts as null like any other.
  const std::string at_limit = R"({"message":"quota","x":)" + std::string(63, '[') + std::string(63, ']') + "}";
  const std::string too_deep = R"({"message":"quota","x":)" + std::string(64, '[') + std::string(64, ']') + "}";
  // The rows pin the fallbacks: an unknown agent kind, non-JSON data or a heartbeat decode as
  // ignored; an error whose message is not a string keeps the raw data as its text; a position
  // that is not a non-negative number stays empty; done is ok only for JSON true and carries "run
  // failed" unless an error string is given, even when ok.
  struct Case {
    std::string name;
    std::string data;
    Kind kind;
    std::string text;
    // The defaults describe an event with no position and ok false, so most rows leave them out.
    std::optional<uint64_t> position = std::nullopt;
    bool ok = false;
  } cases[] = {
      {"agent", R"({"kind":"reply","content":"hi"})", Kind::reply, "hi"},
      {"agent", R"({"kind":"error","content":"bad"})", Kind::agent_error, "bad"},
      {"agent", R"({"kind":"edit","content":"main.cpp"})", Kind::edit, "main.cpp"},
      {"agent", R"({"kind":"info","content":"a"})", Kind::info, "a"},
      {"agent", R"({"kind":"output","content":"b"})", Kind::info, "b"},
      {"agent", R"({"kind":"command","content":"pio run"})", Kind::command, "pio run"},
      {"agent", R"({"kind":"reply"})", Kind::reply, ""},
      {"agent", R"({"kind":"reply","content":5})", Kind::reply, ""},
      {"agent", R"({"kind":"thinking","content":"x"})", Kind::ignored, ""},
      {"agent", "not json", Kind::ignored, ""},
      {"error", R"({"message":"quota"})", Kind::error, "quota"},
      {"error", "plain words", Kind::error, "plain words"},
      {"error", R"({"message":3})", Kind::error, R"({"message":3})"},
      {"queued", R"({"position":3})", Kind::queued, "", 3},
      {"queued", R"({"position":"3"})", Kind::queued, ""},
      {"queued", R"({"position":-1})", Kind::queued, ""},
      {"done", R"({"ok":true})", Kind::done, "run failed", std::nullopt, true},
      {"done", R"({"ok":false,"error":"timeout"})", Kind::done, "timeout"},
      {"done", R"({"ok":false})", Kind::done, "run failed"},
      {"done", R"({"ok":"true"})", Kind::done, "run failed"},
      {"heartbeat", "{}", Kind::ignored, ""},
      {"error", at_limit, Kind::error, "quota"},
      {"error", too_deep, Kind::error, too_deep},
  };
  // SCOPED_TRACE names the row in every failure report, so the loop checks all fields of all rows
  // without stopping at the first mismatch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.data);
    AgentEvent event = decode_agent_event(c.name, c.data);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.text, c.text);
    EXPECT_EQ(event.position, c.position);
    EXPECT_EQ(event.ok, c.ok);
  }
}

}  // namespace
}  // namespace zav::tools
