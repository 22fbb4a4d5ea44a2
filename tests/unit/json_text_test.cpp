// Writing JSON text: the compact text appended in place is dump_json's, byte
// for byte, and the bound found without writing it is never short of it, and
// exact for text that is UTF-8.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace zav {
namespace {

using nlohmann::json;

TEST(JsonTextBound, IsExactForUtf8AndAboveWhereBytesAreReplaced) {
  struct Case {
    const char* what;
    json value;
    bool exact;
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const Case cases[] = {
      {"plain text", "hello", true},
      {"every control, the quote and the backslash", controls + "\"\\/\x7f", true},
      {"text in several scripts", "Grüße, 世界, 🙂", true},
      {"bytes that are not UTF-8", std::string("a\xff\xfe\xc3(\xe2\x82z\xf0\x9f"), false},
      {"keys that need escaping", json{{"a\"b\n", 1}, {"\x01", nullptr}}, true},
      {"numbers of every kind", json::array({0, -1, 18446744073709551615ULL, -9223372036854775807LL - 1, 1.5e-308,
                                              -1.7976931348623157e308, 0.1, true, false, nullptr}),
       false},
      {"nested objects and arrays", json::parse(R"({"result":{"content":[{"text":"a\tb","type":"text"}],"isError":false}})"),
       true},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = dump_json(c.value);
    EXPECT_GE(json_text_bound(c.value), text.size());
    if (c.exact && c.value.is_string()) {
      EXPECT_EQ(json_text_bound(c.value), text.size());
    }
    std::string appended = "before:";
    appended.reserve(appended.size() + json_text_bound(c.value));
    const size_t room = appended.capacity();
    append_dump_json(appended, c.value);
    EXPECT_EQ(appended, "before:" + text);
    EXPECT_EQ(appended.capacity(), room) << "the text outgrew the room its bound gave it";
  }
}

TEST(JsonFootprint, CountsWhatManySmallValuesTakeBeyondTheirText) {
  size_t footprint = 0;
  const std::string text = R"({"s":")" + std::string(100000, 'x') + R"("})";
  ASSERT_TRUE(strict_json::parse_json_value(text, &footprint).ok());
  EXPECT_GE(footprint, text.size());
  EXPECT_LT(footprint, 2 * text.size()) << "a long text takes about its size";

  std::string empties = R"({"pad":[)";
  for (int i = 0; i < 100000; ++i) empties += i ? ",{}" : "{}";
  empties += "]}";
  ASSERT_TRUE(strict_json::parse_json_value(empties, &footprint).ok());
  EXPECT_GE(footprint, 20 * empties.size()) << "an empty object takes a map of its own and a place in its array";
}

}  // namespace
}  // namespace zav
