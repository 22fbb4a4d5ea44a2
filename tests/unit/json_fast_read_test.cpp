// The one-pass reader of request bodies against nlohmann's parser, which it
// must match exactly: the same value, kinds of numbers included, wherever it
// reads, and a refusal to read wherever that parser gives an error.
#include "base/json_fast_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/strict_json.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// Equal values of equal kinds all the way down (nlohmann's == takes 0 and -0.0 as equal).
bool same(const json& a, const json& b) {
  // Types are compared first, so the integer 0 and the float -0.0 never count as the same value,
  // whatever == says of them.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Once the sizes match, both objects are walked in step, so the same members in a different
    // key order count as different.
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
  // The sign bit is compared before the values, which tells -0.0 from 0.0.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

TEST(JsonFastRead, ReadsWellFormedTextsExactlyAsTheSlowParser) {
  // The texts cover every escape, surrogate pairs, raw multibyte UTF-8 up to U+10FFFF, duplicate
  // keys, integers at and just past the 64-bit bounds, an exponent that underflows and a
  // 100000-byte string.
  const std::vector<std::string> texts = {
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"diagnose","arguments":{"serial_output":"a\nb"}}})",
      " \t\r\n[ ] ",
      "{}",
      R"("")",
      R"(["\"\\\/\b\f\n\r\t", "\u0000", "\u00e9\u20AC", "\ud83d\ude00", "x\u0041y"])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]",
      R"({"a": 1, "b": {"a": [true, false, null]}, "a": "later"})",
      R"([0, -0, -7, 3, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
      R"([1.5, -0.0, 1e3, 1E+3, 2.5e-3, 1e-400, 0.1])",
      R"({"key with \"quote\"": {"\u00e9": [[[[]]]]}})",
      "{\"serial_output\":\"" + std::string(100000, ' ') + "\\n" + std::string(1000, 'x') + "\"}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    auto slow = parse_json_value_slowly(text);
    // The slow parse must succeed, so that each text checked here is well formed and has a value
    // to compare against.
    ASSERT_TRUE(slow.ok()) << slow.error().message();
    auto fast = fast_read_json(text);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(same(*fast, *slow)) << fast->dump() << " against " << slow->dump();
    // parse_json_value must give the same value as the slow parser for texts that the fast reader
    // also takes.
    auto read = parse_json_value(text);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(same(*read, *slow));
  }
}

TEST(JsonFastRead, DeclinesWhatTheSlowParserRefusesWhichThenGivesItsOwnMessage) {
  // Each text is malformed: trailing commas, bad numbers, bad literals, trailing bytes, broken
  // escapes, lone surrogates, raw control bytes and invalid UTF-8.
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
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto slow = parse_json_value_slowly(text);
    ASSERT_FALSE(slow.ok());
    // The fast reader gives no value for any of these texts.
    EXPECT_FALSE(fast_read_json(text).has_value());
    auto read = parse_json_value(text);
    ASSERT_FALSE(read.ok());
    // Because the fast reader declines, parse_json_value's message must equal the slow parser's,
    // byte for byte.
    EXPECT_EQ(read.error().message(), slow.error().message());
  }
}

TEST(JsonFastRead, WhatItLeavesToTheSlowParserIsStillRead) {
  // Two hundred nested arrays around a single 1.
  const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
  // A text that starts with a byte-order mark and one nested 200 deep are both well formed, yet
  // the fast reader declines each of them.
  for (const std::string& text : {std::string("\xEF\xBB\xBF{\"after\":\"a byte-order mark\"}"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(fast_read_json(text).has_value());
    auto read = parse_json_value(text);
    // parse_json_value still reads both texts, and it must give the slow parser's value for each.
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(same(*read, *parse_json_value_slowly(text)));
  }
}

}  // namespace
}  // namespace zav::strict_json
