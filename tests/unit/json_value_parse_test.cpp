// The reading of request bodies into values against nlohmann's plain parse,
// which it must match exactly within the nesting limit: the same value, kinds
// of numbers included, except that "-0" is minus zero; and the same message
// for every fault.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// Equal values of equal kinds all the way down, keys in order (nlohmann's ==
// takes 0 and -0.0 as equal).
bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
      if (it.key() != other.key() || !same(it.value(), other.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

// The plain parse with its signed zeros (only "-0" gives one) made minus zero.
json expected(const std::string& text) {
  json value = json::parse(text);
  auto mend = [](auto& self, json& v) -> void {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() == 0) v = -0.0;
    if (v.is_structured())
      for (auto& element : v) self(self, element);
  };
  mend(mend, value);
  return value;
}

TEST(JsonValueParse, ReadsWellFormedTextsAsThePlainParse) {
  const std::vector<std::string> texts = {
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"diagnose","arguments":{"serial_output":"a\nb"}}})",
      " \t\r\n[ ] ",
      "{}",
      R"("")",
      "\"alone\"",
      "42",
      R"(["\"\\\/\b\f\n\r\t", "\u0000", "\u00e9\u20AC", "\ud83d\ude00", "x\u0041y"])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]",
      R"({"a": 1, "b": {"a": [true, false, null]}, "a": "later"})",
      R"({"k": "first", "k": {"x": ["replaced", "whole"]}, "j": [], "k": "last"})",
      R"([0, -0, -7, 3, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
      R"([1.5, -0.0, 1e3, 1E+3, 2.5e-3, 1e-400, 0.1, [-0, {"z": -0}]])",
      R"({"key with \"quote\"": {"\u00e9": [[[[]]]]}})",
      R"([[1, "two", {"three": [3, "3"]}], ["four"], {"five": {"six": null}}, 7])",
      "\xEF\xBB\xBF{\"after\":\"a byte-order mark\"}",
      std::string(64, '[') + "1" + std::string(64, ']'),  // as deep as a request may nest
      "{\"serial_output\":\"" + std::string(100000, ' ') + "\\n" + std::string(1000, 'x') + "\"}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    auto read = parse_json_value(text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const json plain = expected(text);
    EXPECT_TRUE(same(*read, plain)) << read->dump() << " against " << plain.dump();
  }
}

TEST(JsonValueParse, RefusesWhatThePlainParseRefusesWithItsMessage) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      R"({a:1})",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[1e400]",
      "[tru]",
      "[true false]",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"(["unterminated)",
      R"(["bad \x escape"])",
      R"(["\u12G4"])",
      R"(["\udc00 low alone"])",
      R"(["\ud800 high alone"])",
      R"(["\ud800\u0041 high then not low"])",
      "[\"tab\tinside\"]",
      "[\"\xC0\x80 overlong\"]",
      "[\"\xED\xA0\x80 surrogate\"]",
      "[\"\xF5\x80\x80\x80 past the range\"]",
      "[\"\xE2\x82 cut\"]",
      "[\"\xE2\x82",
      "[\"\x80 stray\"]",
      "{\"big\":\"" + std::string(100000, 'x') + "\", \"next\": [1, 2,]}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    std::string message;
    try {
      const json taken = json::parse(text);
      ADD_FAILURE() << "the plain parse took it: " << taken.dump();
    } catch (const json::exception& e) {
      message = e.what();
    }
    auto read = parse_json_value(text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), message);
  }
}

}  // namespace
}  // namespace zav::strict_json
