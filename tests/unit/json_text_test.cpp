// Writing JSON text: the compact text appended in place is dump_json's, byte
// for byte, and the bound found without writing it is never short of it, and
// exact for text that is UTF-8; JSON printed for a person shows no control.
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

// Printed JSON writes DEL and the C1 controls as \u escapes, lower-case like
// nlohmann's own, and leaves every other character as dump_json wrote it.
TEST(PrintableJson, WritesDelAndC1ControlsAsEscapes) {
  struct Case {
    const char* what;
    std::string text;     // a string value
    std::string printed;  // how dump_printable_json writes it
  } cases[] = {
      {"DEL", "a\x7f" "b", R"("a\u007fb")"},
      {"the first C1 control, U+0080", "\xc2\x80", R"("\u0080")"},
      {"the C1 CSI, U+009B", "\xc2\x9b" "2J", R"("\u009b2J")"},
      {"the last C1 control, U+009F", "\xc2\x9f", R"("\u009f")"},
      {"U+00A0 is no control", "\xc2\xa0", "\"\xc2\xa0\""},
      {"U+007E is no control", "~", R"("~")"},
      {"ordinary multibyte text", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"C0 controls as before", "\x1b[2J\r", R"("\u001b[2J\r")"},
      {"one after another", "\x7f\xc2\x9b\xc2\x9b\x7f", R"("\u007f\u009b\u009b\u007f")"},
      {"invalid UTF-8 as U+FFFD, as before", "\xc2", "\"\xef\xbf\xbd\""},
      {"nothing to escape", "plain", R"("plain")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_printable_json(json(c.text)), c.printed) << c.what;
    // The same JSON value, read back (invalid UTF-8 read as dump_json replaced it).
    EXPECT_EQ(json::parse(c.printed), json::parse(dump_json(json(c.text)))) << c.what;
  }
}

TEST(PrintableJson, KeepsTheLayoutAndEscapesKeysAndNestedValues) {
  const json value = {{"na\xc2\x85me", {{"list", {"x\x7f", 1, nullptr}}}}, {"ok", true}};
  const std::string printed = dump_printable_json(value, 2);
  std::string expected = dump_json(value, 2);
  expected.replace(expected.find("\xc2\x85"), 2, "\\u0085");
  expected.replace(expected.find("\x7f"), 1, "\\u007f");
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(json::parse(printed), value);
  EXPECT_EQ(printable_json(dump_json(value)), dump_printable_json(value));
  // JSON text that needs nothing comes back byte for byte.
  EXPECT_EQ(printable_json(dump_json(json{{"a", "\xc2\xa0\xc3\xbf"}}, 2)), dump_json(json{{"a", "\xc2\xa0\xc3\xbf"}}, 2));
  // dump_json itself is left alone: what goes to MCP clients, files and HTTP keeps its bytes.
  EXPECT_EQ(dump_json(json("\xc2\x9b\x7f")), "\"\xc2\x9b\x7f\"");
}

}  // namespace
}  // namespace zav
