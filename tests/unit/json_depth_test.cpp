// JSON from outside the program is held to one nesting limit, arrays and
// objects counted together, by every reader that takes it: a text that opens
// 64 levels reads as it always did, the 65th level is refused while parsing,
// and so is a text nested two million levels deep (which once overflowed a
// stack wherever it was copied or printed).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/outside_json.h"
#include "base/strict_json.h"
#include "mcp_server/protocol/json_rpc.h"
#include "support/standin_platform.h"
#include "tools/cloud/agent_event.h"
#include "tools/cloud/batch_provision.h"
#include "tools/cloud/fleet_status.h"
#include "tools/cloud/ota_client.h"
#include "tools/cloud/platform_auth.h"
#include "tools/cloud/repair_request.h"

namespace zav {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::string kTooDeep = "JSON nested deeper than 64 levels";

// `levels` arrays and objects around "-0", opened by the pattern's letters in
// turn: 'a' an array, 'o' an object with one member.
std::string nested(size_t levels, const std::string& pattern) {
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    bool array = pattern[i % pattern.size()] == 'a';
    open += array ? "[" : R"({"k":)";
    close += array ? ']' : '}';
  }
  return open + "-0" + std::string(close.rbegin(), close.rend());
}

// The 1-based column of the byte that opens the `level`-th array or object
// (the texts here hold no brackets inside strings).
size_t column_of_level(const std::string& text, size_t level) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[' || text[i] == '{') {
      if (++depth == level) return i + 1;
    } else if (text[i] == ']' || text[i] == '}') {
      --depth;
    }
  }
  return 0;
}

template <class T, class E>
std::string outcome(const Result<T, E>& read) {
  if (read) return "read";
  if constexpr (std::is_same_v<E, mcp::BodyRejection>)
    return std::to_string(read.error().code) + " " + read.error().message;
  else if constexpr (std::is_same_v<E, JsonRefusal>)
    return read.error().message;
  else
    return read.error().message();
}

TEST(JsonDepth, EveryOutsideReaderReadsTheLimitAndRefusesPastIt) {
  struct Reader {
    const char* name;
    std::string before, after;  // the reader's own text around the nested value
    std::function<std::string(const std::string&)> read;
    std::string refusal;  // " at {column}" when the reader places its faults
  } readers[] = {
      {"request body", "", "", [](const std::string& t) { return outcome(strict_json::parse_json_value(t)); },
       kTooDeep},
      {"request message",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_stop","arguments":{"x":)", "}}}",
       [](const std::string& t) { return outcome(mcp::read_rpc_message(t)); },
       "-32700 fail to deserialize request body " + kTooDeep},
      {"answer", "", "", [](const std::string& t) { return outcome(parse_outside_json(t)); }, kTooDeep},
      {"answer, keys in order", R"({"data":)", "}",
       [](const std::string& t) { return outcome(parse_outside_json<ordered_json>(t)); }, kTooDeep},
      {"sign-in answer", R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":)", "}",
       [](const std::string& t) { return outcome(tools::decode_login_payload(t)); }, kTooDeep + " at {column}"},
      {"refresh answer", R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":)", "}",
       [](const std::string& t) { return outcome(tools::decode_refresh_payload(t)); }, kTooDeep + " at {column}"},
      {"repair answer",
       R"({"build_id_used":"b","diagnosis":{"crash_class":"c","root_cause":"r","confidence":0.5,"candidates":[{"crash_class":"c","explanation":"e","why":)",
       "}]}}", [](const std::string& t) { return outcome(tools::read_repair_output(t)); },
       kTooDeep + " at {column}"},
  };
  for (const auto& reader : readers) {
    size_t outer = 0;  // levels that the reader's own text opens
    for (char c : reader.before) outer += (c == '[' || c == '{') - (c == ']' || c == '}');
    for (const char* pattern : {"a", "o", "ao", "oaa"}) {
      for (size_t levels : {size_t{64}, size_t{65}, size_t{2'000'000}}) {
        SCOPED_TRACE(std::string(reader.name) + ", pattern " + pattern + ", " + std::to_string(levels) + " levels");
        const std::string text = reader.before + nested(levels - outer, pattern) + reader.after;
        std::string expected = levels <= 64 ? "read" : reader.refusal;
        if (auto at = expected.find("{column}"); at != std::string::npos)
          expected.replace(at, 8, "line 1 column " + std::to_string(column_of_level(text, 65)));
        EXPECT_EQ(reader.read(text), expected);
      }
    }
  }
}

// `count` small records side by side, each three levels deep: {"a":[{}]}.
std::string wide(size_t count, const std::string& record = R"({"a":[{}]})") {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + record;
  return text + "]";
}

// Wide is not deep: more than 64 values side by side, or more than 64 records
// one after another, are read by every reader of outside JSON whatever their
// number; its count of open levels comes back down after each value it read
// or skipped, and after each record.
TEST(JsonDepth, WideAnswersAreRead) {
  test::StandinPlatform platform;
  tools::PlatformSession session{std::nullopt, platform.base_url(), "token", std::nullopt};
  auto answer_with = [&](const char* path, const std::string& text) { platform.answer_next(path, 200, text); };
  const std::string candidates = wide(70, R"({"crash_class":"c","explanation":"e","why":{"k":[1]}})");
  struct Reader {
    const char* name;
    std::string text;
    std::function<std::string(const std::string&)> read;
  } readers[] = {
      {"request body", wide(70), [](const std::string& t) { return outcome(strict_json::parse_json_value(t)); }},
      {"request message",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"debug_stop","arguments":{"x":)" + wide(70) +
           "}}}",
       [](const std::string& t) { return outcome(mcp::read_rpc_message(t)); }},
      {"answer", wide(70), [](const std::string& t) { return outcome(parse_outside_json(t)); }},
      {"answer, keys in order", wide(70),
       [](const std::string& t) { return outcome(parse_outside_json<ordered_json>(t)); }},
      {"sign-in answer", R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":)" + wide(70) + "}",
       [](const std::string& t) { return outcome(tools::decode_login_payload(t)); }},
      {"refresh answer", R"({"user":)" + wide(70) + R"(,"access_token":"a","refresh_token":"r","expires_in":1})",
       [](const std::string& t) { return outcome(tools::decode_refresh_payload(t)); }},
      {"repair answer",
       R"({"build_id_used":"b","diagnosis":{"crash_class":"c","root_cause":"r","confidence":0.5,"candidates":)" +
           candidates + R"(},"x":)" + wide(70) + "}",
       [](const std::string& t) {
         auto read = tools::read_repair_output(t);
         if (read && read->diagnosis.candidates.size() != 70) return std::string("candidates lost");
         return outcome(read);
       }},
      {"agent event", R"({"kind":"reply","content":"hi","x":)" + wide(70) + "}",
       [](const std::string& t) {
         tools::AgentEvent event = tools::decode_agent_event("agent", t);
         return event.kind == tools::AgentEvent::Kind::reply && event.text == "hi" ? "read" : "taken as null";
       }},
      {"OTA answer", R"({"data":)" + wide(70) + "}",
       [&](const std::string& t) {
         answer_with("/api/ota/devices", t);
         return outcome(tools::list_ota_devices(session));
       }},
      {"fleet answers", R"({"data":)" + wide(70) + R"(,"jobs":)" + wide(70) + "}",
       [&](const std::string& t) {
         answer_with("/api/ota/devices", t);
         answer_with("/api/ota/status", t);
         return outcome(tools::fetch_fleet_status(session, std::nullopt));
       }},
      {"fleet service answer", R"({"bootstrap_header":"h","x":)" + wide(70) + "}",
       [&](const std::string& t) {
         answer_with("/internal/provision-batch", t);
         return outcome(tools::provision_batch({platform.base_url(), "secret", "project", std::nullopt}));
       }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read(reader.text), "read");
  }
}

// Equal values of equal kinds all the way down, keys in order.
template <class J>
bool same(const J& a, const J& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
      if (it.key() != other.key() || !same(it.value(), other.value())) return false;
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) return std::signbit(a.template get<double>()) == std::signbit(b.template get<double>()) && a == b;
  return a == b;
}

// At the limit each reader gives the value it gave before: the answers
// nlohmann's plain parse ("-0" the integer 0), the request body minus zero.
TEST(JsonDepth, AtTheLimitValuesAreThoseOfThePlainParse) {
  const std::string texts[] = {
      nested(64, "a"),
      nested(64, "oa"),
      R"({"z":1,"a":[1.5,-7,18446744073709551615,"\u00e9",true,null],"m":)" + nested(63, "o") + "}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto answer = parse_outside_json(text);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(same(*answer, json::parse(text)));
    auto ordered = parse_outside_json<ordered_json>(text);
    ASSERT_TRUE(ordered) << ordered.error().message;
    EXPECT_TRUE(same(*ordered, ordered_json::parse(text)));
    EXPECT_EQ(ordered->dump(), ordered_json::parse(text).dump()) << "keys in the order given";

    auto body = strict_json::parse_json_value(text);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, json::parse(text));
    const json* bottom = &*body;
    while (bottom->is_structured())
      bottom = bottom->is_array() ? &bottom->back() : &bottom->at(bottom->contains("k") ? "k" : "m");
    EXPECT_TRUE(bottom->is_number_float() && std::signbit(bottom->get<double>())) << "-0 stays minus zero";
  }
}

// Texts that are not JSON keep their reading: the refusal is only for depth.
TEST(JsonDepth, TextsThatAreNotJsonAreRefusedAsBefore) {
  const std::string texts[] = {"", "[1,]", nested(64, "a") + "x", std::string(30, '[')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto answer = parse_outside_json(text);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().too_deep);
    std::string plain;
    try {
      const json taken = json::parse(text);
      ADD_FAILURE() << "the plain parse took it: " << taken.dump();
    } catch (const json::exception& e) {
      plain = e.what();
    }
    EXPECT_EQ(answer.error().message, plain);
  }
  auto deep = parse_outside_json(std::string(65, '['));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().too_deep) << "the 65th level is refused before the missing end is met";
}

}  // namespace
}  // namespace zav
