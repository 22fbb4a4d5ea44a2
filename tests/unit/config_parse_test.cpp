/*
 * Checks parse_config and render_config. The tests cover error messages that carry a line and
 * column, defaults for missing keys and sections, both the object and the positional array forms,
 * refusal of duplicate known keys, and skipping of unknown values at any depth. Rendering is
 * checked against a golden file and for escaping. Parsing a rendered text must give back the same
 * Config record.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

// An input text paired with the exact message its parse must fail with.
struct MessageCase {
  std::string text;
  std::string message;
};

// Every message of the reader with the line and column where the fault lies.
TEST(ParseConfig, FaultsAreReportedWithTheirPosition) {
  const MessageCase cases[] = {
      {R"()",
       R"(EOF while parsing a value at line 1 column 0)"},
      {" \n\t\r\n",
       R"(EOF while parsing a value at line 3 column 0)"},
      {"\xef""\xbb""\xbf""{\"version\": \"1\", \"default_device\": {}}",
       R"(expected value at line 1 column 1)"},
      {R"(["1")",
       R"(EOF while parsing a list at line 1 column 4)"},
      {R"({"version": "1")",
       R"(EOF while parsing an object at line 1 column 15)"},
      {R"({"version": "1)",
       R"(EOF while parsing a string at line 1 column 14)"},
      {R"({"version":)",
       R"(EOF while parsing a value at line 1 column 11)"},
      {R"({"version" "1"})",
       R"(expected `:` at line 1 column 12)"},
      {R"(["1" {}])",
       R"(expected `,` or `]` at line 1 column 6)"},
      {R"({"version": "1" "default_device": {}})",
       R"(expected `,` or `}` at line 1 column 17)"},
      {R"({"version": "1", "default_device": {}, "offline": tru})",
       R"(expected ident at line 1 column 54)"},
      {R"({"version": })",
       R"(expected value at line 1 column 13)"},
      {"// comment\n{}",
       R"(expected value at line 1 column 1)"},
      {R"({"version": "\q"})",
       R"(invalid escape at line 1 column 15)"},
      {R"({"version": "1", "default_device": {"baud": 01}})",
       R"(invalid number at line 1 column 46)"},
      {R"({"version": "1", "default_device": {"baud": 1e400}})",
       R"(number out of range at line 1 column 49)"},
      {"{\"version\": \"a\tb\"}",
       R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 15)"},
      {R"({1: 2})",
       R"(key must be a string at line 1 column 2)"},
      {R"({"version": "\udc00"})",
       R"(lone leading surrogate in hex escape at line 1 column 19)"},
      {R"({"version": "\ud800x"})",
       R"(unexpected end of hex escape at line 1 column 20)"},
      {R"({"version": "1", "default_device": {},})",
       R"(trailing comma at line 1 column 39)"},
      {R"(["1", [null, null, null],])",
       R"(trailing comma at line 1 column 26)"},
      {R"({"version": "1", "default_device": {}} x)",
       R"(trailing characters at line 1 column 40)"},
      {R"(["1",[null,null,null],{},{},{},{},{},{},false,null,0,{},5])",
       R"(trailing characters at line 1 column 57)"},
      {R"({})",
       R"(missing field `version` at line 1 column 2)"},
      {R"({"version": "1"})",
       R"(missing field `default_device` at line 1 column 16)"},
      {R"({"Version": "1", "default_device": {}})",
       R"(missing field `version` at line 1 column 38)"},
      {R"({"version": "1", "default_device": {}, "last_build": {"path": "p", "kind": "elf"}})",
       R"(missing field `built_at` at line 1 column 81)"},
      {R"({"version": "1", "default_device": {}, "last_build": {"kind": "elf"}})",
       R"(missing field `path` at line 1 column 68)"},
      {R"({"version": "1", "default_device": {}, "last_build": {"path": "p", "built_at": 1}})",
       R"(missing field `kind` at line 1 column 81)"},
      {R"({"version": "1", "version": "1"})",
       R"(duplicate field `version` at line 1 column 26)"},
      {R"({"version": "1", "default_device": {"baud": 1, "baud": 1}})",
       R"(duplicate field `baud` at line 1 column 53)"},
      {R"({"version": "1", "default_device": {}, "last_build": null, "last_build": {"path": "p", "kind": "k", "built_at": 1}})",
       R"(duplicate field `last_build` at line 1 column 71)"},
      {R"({"version": 1, "default_device": {}})",
       R"(invalid type: integer `1`, expected a string at line 1 column 13)"},
      {R"({"version": null, "default_device": {}})",
       R"(invalid type: null, expected a string at line 1 column 16)"},
      {R"({"version": "1", "default_device": {}, "offline": "yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 55)"},
      {R"({"version": "1", "default_device": {}, "offline": 1.5})",
       R"(invalid type: floating point `1.5`, expected a boolean at line 1 column 53)"},
      {R"({"version": "1", "default_device": {"baud": "9600"}})",
       R"(invalid type: string "9600", expected u32 at line 1 column 50)"},
      {R"({"version": "1", "default_device": {"baud": 9600.0}})",
       R"(invalid type: floating point `9600.0`, expected u32 at line 1 column 50)"},
      {R"({"version": "1", "default_device": {"baud": 4294967296}})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 54)"},
      {R"({"version": "1", "default_device": {"baud": -1}})",
       R"(invalid value: integer `-1`, expected u32 at line 1 column 46)"},
      {R"({"version": "1", "default_device": {}, "nudge_count": -1})",
       R"(invalid value: integer `-1`, expected u64 at line 1 column 56)"},
      {R"({"version": "1", "default_device": {}, "nudge_count": true})",
       R"(invalid type: boolean `true`, expected u64 at line 1 column 58)"},
      {R"({"version": "1", "default_device": {}, "last_build": {"path": "p", "kind": "k", "built_at": 9223372036854775808}})",
       R"(invalid value: integer `9223372036854775808`, expected i64 at line 1 column 111)"},
      {R"({"version": "1", "default_device": {}, "last_build": {"path": "p", "kind": "k", "built_at": []}})",
       R"(invalid type: sequence, expected i64 at line 1 column 92)"},
      {R"("1")",
       R"(invalid type: string "1", expected struct Config at line 1 column 3)"},
      {R"(null)",
       R"(invalid type: null, expected struct Config at line 1 column 4)"},
      {R"({"version": "1", "default_device": null})",
       R"(invalid type: null, expected struct DeviceConfig at line 1 column 39)"},
      {R"({"version": "1", "default_device": {}, "diagnosis": 5})",
       R"(invalid type: integer `5`, expected struct DiagnosisConfig at line 1 column 53)"},
      {R"({"version": "1", "default_device": {}, "mcp": "x"})",
       R"(invalid type: string "x", expected struct McpConfig at line 1 column 49)"},
      {R"({"version": "1", "default_device": {}, "agent": true})",
       R"(invalid type: boolean `true`, expected struct AgentConfig at line 1 column 52)"},
      {R"({"version": "1", "default_device": {}, "build": 1.5})",
       R"(invalid type: floating point `1.5`, expected struct BuildConfig at line 1 column 51)"},
      {R"({"version": "1", "default_device": {}, "debug": null})",
       R"(invalid type: null, expected struct DebugConfig at line 1 column 52)"},
      {R"({"version": "1", "default_device": {}, "policy": null})",
       R"(invalid type: null, expected struct PolicyConfig at line 1 column 53)"},
      {R"({"version": "1", "default_device": {}, "update": false})",
       R"(invalid type: boolean `false`, expected struct UpdateConfig at line 1 column 54)"},
      {R"({"version": "1", "default_device": {}, "last_build": 3})",
       R"(invalid type: integer `3`, expected struct LastBuild at line 1 column 54)"},
      {R"({"version": "1", "default_device": {}, "agent": {"server_url": {}}})",
       R"(invalid type: map, expected a string at line 1 column 63)"},
      {R"(["1"])",
       R"(invalid length 1, expected struct Config with 12 elements at line 1 column 5)"},
      {R"({"version": "1", "default_device": {}, "diagnosis": []})",
       R"(invalid length 2, expected struct DiagnosisConfig with 4 elements at line 1 column 54)"},
      {R"({"version": "1", "default_device": [null]})",
       R"(invalid length 1, expected struct DeviceConfig with 4 elements at line 1 column 41)"},
      {R"({"version": "1", "default_device": {}, "mcp": ["a"]})",
       R"(invalid length 1, expected struct McpConfig with 2 elements at line 1 column 51)"},
      {R"({"version": "1", "default_device": {}, "last_build": ["p", "k"]})",
       R"(invalid length 2, expected struct LastBuild with 3 elements at line 1 column 63)"},
      {"{\n  \"version\": \"1\",\n  \"default_device\": {\n    \"baud\": -1\n  }\n}",
       R"(invalid value: integer `-1`, expected u32 at line 4 column 14)"},
      {"{\r\n  \"version\": \"1\",\r\n  \"default_device\": {\r\n    \"baud\": 1.5\r\n  }\r\n}",
       R"(invalid type: floating point `1.5`, expected u32 at line 4 column 15)"},
      {"{\n  \"version\": \"1\",\n  \"default_device\": {}\n",
       R"(EOF while parsing an object at line 4 column 0)"},
      {"{\"version\": \"a\nb\"}",
       R"(control character (\u0000-\u001F) found while parsing a string at line 2 column 0)"},
      {R"({"version": "1", "default_device": {}, "x": [1,]})",
       R"(expected value at line 1 column 48)"},
  };
  // Every case must fail, and with exactly its message.
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

// The byte 0xFF inside a string is refused. The error is reported at column 16, the closing quote
// right after the bad byte.
TEST(ParseConfig, TextThatIsNotUtf8InsideAStringIsAnInvalidCodePoint) {
  auto parsed = parse_config("{\"version\": \"a\xff\"}");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(), "invalid unicode code point at line 1 column 16");
}

// The object form, the positional form with a three-null device, CR LF line ends, and reordered
// keys with outer white space all read as default_config().
TEST(ParseConfig, MinimalFileReadsAsTheDefaults) {
  for (const char* text : {R"({"version": "1", "default_device": {}})", R"(["1", [null, null, null]])",
                           "{\r\n  \"version\": \"1\",\r\n  \"default_device\": {}\r\n}\r\n",
                           " {\"default_device\":{},\"version\":\"1\"}\n\n"}) {
    auto parsed = parse_config(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, default_config()) << text;
  }
}

// Each key left out of a file takes the value it has in default_config; every
// other key of the file is given a value unlike its default, so a key that
// was wrongly defaulted or wrongly read shows.
TEST(ParseConfig, EveryMissingKeyTakesItsDefault) {
  struct Key {
    const char* section;  // "" for the top level
    const char* key;
    const char* value;    // a JSON value unlike the default
  };
  // Keys are grouped by section because text_without opens a new section object each time the
  // section changes. Top-level keys are written straight into the outer object.
  const Key keys[] = {
      {"default_device", "port", R"("COM3")"}, {"default_device", "board", R"("Uno")"},
      {"default_device", "fqbn", R"("a:b:c")"}, {"default_device", "baud", "115200"},
      {"diagnosis", "server_url", R"("https://s")"}, {"diagnosis", "frontend_url", R"("https://f")"},
      {"diagnosis", "access_token", R"("at")"}, {"diagnosis", "refresh_token", R"("rt")"},
      {"mcp", "access_token", R"("mat")"}, {"mcp", "refresh_token", R"("mrt")"},
      {"agent", "server_url", R"("https://a")"}, {"agent", "local_mcp_url", R"("http://l")"},
      {"agent", "project_id", R"("p")"}, {"build", "backend", R"("arduino")"}, {"build", "board", R"("esp32dev")"},
      {"debug", "openocd_path", R"("o")"}, {"debug", "gdb_path", R"("g")"}, {"debug", "openocd_config", R"("c")"},
      {"debug", "interface", R"("i")"}, {"policy", "enabled", "false"}, {"policy", "min_support", "9"},
      {"", "offline", "true"}, {"", "last_build", R"({"path": "p", "kind": "elf", "built_at": 5})"},
      {"", "nudge_count", "17"}, {"update", "auto", "false"},
  };
  // Builds the whole object with every key but left_out. The section is opened before the skip, so
  // leaving out "update"/"auto" still writes `"update": {}`. With nullptr the result is
  // `{"version": "1", "default_device": {"port": "COM3", ...}, ... , "update": {"auto": false}}`.
  auto text_without = [&](const Key* left_out) {
    std::string text = R"({"version": "1")";
    // The name of the section object being collected, empty while at the top level; body holds its
    // members so far.
    std::string section;
    std::string body;
    // Closes and writes the open section, if any, then starts a fresh body.
    auto flush = [&] {
      if (!section.empty()) text += ", \"" + section + "\": {" + body + "}";
      body.clear();
    };
    for (const Key& k : keys) {
      if (k.section != section && *k.section != '\0') {
        flush();
        section = k.section;
      }
      if (&k == left_out) continue;
      // A top-level key closes any open section first, so it is not written inside that section.
      if (*k.section == '\0') {
        flush();
        section.clear();
        text += std::string(", \"") + k.key + "\": " + k.value;
      } else {
        body += std::string(body.empty() ? "" : ", ") + "\"" + k.key + "\": " + k.value;
      }
    }
    flush();
    return text + "}";
  };
  // With every key present the text must parse. That gives the record each single omission is
  // compared with.
  auto all = parse_config(text_without(nullptr));
  ASSERT_TRUE(all.ok()) << all.error().message();
  const Config defaults = default_config();
  for (const Key& k : keys) {
    auto parsed = parse_config(text_without(&k));
    ASSERT_TRUE(parsed.ok()) << k.key << ": " << parsed.error().message();
    // Put the default of the one key into the full record: both must agree.
    Config expected = *all;
    std::string section = k.section, key = k.key;
    if (section == "default_device") {
      if (key == "port") expected.default_device.port = defaults.default_device.port;
      if (key == "board") expected.default_device.board = defaults.default_device.board;
      if (key == "fqbn") expected.default_device.fqbn = defaults.default_device.fqbn;
      if (key == "baud") expected.default_device.baud = defaults.default_device.baud;
    } else if (section == "diagnosis") {
      if (key == "server_url") expected.diagnosis.server_url = defaults.diagnosis.server_url;
      if (key == "frontend_url") expected.diagnosis.frontend_url = defaults.diagnosis.frontend_url;
      if (key == "access_token") expected.diagnosis.access_token = defaults.diagnosis.access_token;
      if (key == "refresh_token") expected.diagnosis.refresh_token = defaults.diagnosis.refresh_token;
    } else if (section == "mcp") {
      if (key == "access_token") expected.mcp.access_token = defaults.mcp.access_token;
      if (key == "refresh_token") expected.mcp.refresh_token = defaults.mcp.refresh_token;
    } else if (section == "agent") {
      if (key == "server_url") expected.agent.server_url = defaults.agent.server_url;
      if (key == "local_mcp_url") expected.agent.local_mcp_url = defaults.agent.local_mcp_url;
      if (key == "project_id") expected.agent.project_id = defaults.agent.project_id;
    } else if (section == "build") {
      if (key == "backend") expected.build.backend = defaults.build.backend;
      if (key == "board") expected.build.board = defaults.build.board;
    } else if (section == "debug") {
      if (key == "openocd_path") expected.debug.openocd_path = defaults.debug.openocd_path;
      if (key == "gdb_path") expected.debug.gdb_path = defaults.debug.gdb_path;
      if (key == "openocd_config") expected.debug.openocd_config = defaults.debug.openocd_config;
      if (key == "interface") expected.debug.interface = defaults.debug.interface;
    } else if (section == "policy") {
      if (key == "enabled") expected.policy.enabled = defaults.policy.enabled;
      if (key == "min_support") expected.policy.min_support = defaults.policy.min_support;
    } else if (section == "update") {
      // "update" has only the "auto" key, so no key check is needed here.
      expected.update.auto_update = defaults.update.auto_update;
    } else if (key == "offline") {
      expected.offline = defaults.offline;
    } else if (key == "last_build") {
      expected.last_build = defaults.last_build;
    } else if (key == "nudge_count") {
      expected.nudge_count = defaults.nudge_count;
    }
    // If a table value equalled its default, the omission could not show a wrong default, so the
    // table itself is checked.
    EXPECT_NE(expected, *all) << k.key << " is not unlike its default in the table";
    EXPECT_EQ(*parsed, expected) << k.section << "." << k.key;
  }
}

TEST(ParseConfig, MissingSectionsTakeTheSectionDefaults) {
  // The version text "7" is accepted as it is; missing sections fall back whole to their defaults.
  auto parsed = parse_config(R"({"version": "7", "default_device": {"baud": 1}})");
  ASSERT_TRUE(parsed.ok());
  Config expected = default_config();
  expected.version = "7";
  expected.default_device.baud = 1;
  EXPECT_EQ(*parsed, expected);
  // In the defaults the two diagnosis URLs are equal, and the parsed record keeps that.
  EXPECT_EQ(parsed->diagnosis.server_url, parsed->diagnosis.frontend_url);
}

TEST(ParseConfig, TextsAreKeptAsTheyAre) {
  auto parsed = parse_config(
      R"({"version": "", "default_device": {"port": "", "board": "\u00e9\ud83d\ude00\/\"\\\t"}, "last_build": null})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->version, "");
  // An empty port is kept as a present empty text, not as absent.
  EXPECT_EQ(parsed->default_device.port, std::optional<std::string>(""));
  EXPECT_EQ(parsed->default_device.board, std::optional<std::string>("\xC3\xA9\xF0\x9F\x98\x80/\"\\\t"));
  EXPECT_FALSE(parsed->last_build.has_value());
  // On rendering, the empty port is still written as "".
  EXPECT_NE(render_config(*parsed).find(R"("port": "",)"), std::string::npos);
}

TEST(ParseConfig, IntegersUpToTheEdgesOfTheirWidth) {
  // The largest u32 and u64 values and the smallest i64 are each read exactly.
  auto parsed = parse_config(
      R"({"version": "1", "default_device": {"baud": 4294967295}, "nudge_count": 18446744073709551615,
          "last_build": {"path": "p", "kind": "elf", "built_at": -9223372036854775808}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->default_device.baud, 4294967295u);
  EXPECT_EQ(parsed->nudge_count, 18446744073709551615u);
  EXPECT_EQ(parsed->last_build->built_at, INT64_MIN);
}

TEST(ParseConfig, UnknownKeysAreSkippedWhateverTheyHoldAndGoneAfterTheNextSave) {
  // Unknown keys at the top level and inside sections are skipped, with any nested content.
  // Rendering drops them, and reading the rendered text gives the same record.
  auto parsed = parse_config(R"({"extra": {"a": [1, -2.5e3, true, null, "\ud800", {"b": []}]},
      "version": "1", "default_device": {"speed": [[[]]], "baud": 57600}, "policy": {"x": {}, "min_support": 4}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->default_device.baud, 57600u);
  EXPECT_EQ(parsed->policy.min_support, 4u);
  std::string saved = render_config(*parsed);
  for (const char* gone : {"extra", "speed", "\"x\""}) EXPECT_EQ(saved.find(gone), std::string::npos) << gone;
  auto again = parse_config(saved);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *parsed);
}

// A skipped value is walked without recursion: nesting far deeper than any
// call stack could hold is read, and a fault deep inside is still found.
TEST(ParseConfig, DeeplyNestedUnknownValues) {
  // Nesting this deep exceeds any call stack if walked recursively, which is what the
  // skipped-value walk must avoid.
  const size_t depth = 100000;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto parsed = parse_config(R"({"version": "1", "default_device": {}, "deep": )" + nested + "}");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(*parsed, default_config());

  std::string objects;
  for (size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(depth, '}');
  EXPECT_TRUE(parse_config(R"({"version": "1", "default_device": {}, "deep": )" + objects + "}").ok());

  std::string unclosed = std::string(depth, '[');
  // The text ends inside the unclosed lists. The 47-character prefix plus depth '[' characters
  // makes the reported column 47 + depth.
  auto broken = parse_config(R"({"version": "1", "default_device": {}, "deep": )" + unclosed);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "EOF while parsing a list at line 1 column " + std::to_string(47 + depth));
}

TEST(ParseConfig, PositionalForms) {
  // The top-level array is read in order: version, default_device, diagnosis, mcp, agent, build,
  // debug, policy, offline, last_build, nudge_count, update. The inner arrays follow each record's
  // member order, so ["COM1", null, "f:q:n"] sets port and fqbn, and [null, "r"] sets only the mcp
  // refresh token.
  auto whole = parse_config(
      R"(["2", ["COM1", null, "f:q:n"], ["s", "f", null, "t"], [null, "r"], ["a"], [], [], [false], true,
          ["p", "bin", 3], 8, [false]])");
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  Config expected = default_config();
  expected.version = "2";
  expected.default_device.port = "COM1";
  expected.default_device.fqbn = "f:q:n";
  expected.diagnosis = {"s", "f", std::nullopt, "t"};
  expected.mcp.refresh_token = "r";
  expected.agent.server_url = "a";
  expected.policy.enabled = false;
  expected.offline = true;
  expected.last_build = LastBuild{"p", "bin", 3};
  expected.nudge_count = 8;
  expected.update.auto_update = false;
  EXPECT_EQ(*whole, expected);

  // An empty policy array and a device of three nulls both leave the defaults.
  auto policy = parse_config(R"({"version": "1", "default_device": [null, null, null], "policy": []})");
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(*policy, default_config());

  // The next save writes the object form.
  std::string saved = render_config(*whole);
  // A record read from the array form is written back in the object form, and that text reads as
  // the same record.
  EXPECT_EQ(saved.front(), '{');
  EXPECT_EQ(*parse_config(saved), expected);
}

TEST(ParseConfig, DuplicateKeysAreRefusedEvenWithEqualValues) {
  // Known keys are refused when they repeat, whatever their values, including a null-valued device
  // key and a key inside a nested section.
  for (const char* text : {R"({"version": "1", "default_device": {}, "offline": false, "offline": false})",
                           R"({"version": "1", "default_device": {"port": null, "port": null}})",
                           R"({"version": "1", "default_device": {}, "update": {"auto": true, "auto": true}})"}) {
    auto parsed = parse_config(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message().rfind("duplicate field `", 0), 0u) << parsed.error().message();
  }
  // Unknown keys may repeat.
  EXPECT_TRUE(parse_config(R"({"version": "1", "default_device": {}, "x": 1, "x": 2})").ok());
}

// ---- rendering ----

TEST(RenderConfig, DefaultConfigMatchesTheGoldenFile) {
  // The golden file must be non-empty, or a missing fixture could pass unnoticed.
  std::string golden = test::read_file(test::fixtures_dir() / "config" / "default_config.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(render_config(default_config()), golden);
  // Rendered text has no trailing newline.
  EXPECT_NE(golden.back(), '\n');
}

TEST(RenderConfig, TextsAreEscapedOnlyWhereJsonNeedsIt) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\tb", R"("a\tb")"},
      {"\x1f", R"("\u001f")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\xC3\xA9\xE2\x9C\xA8", "\"\xC3\xA9\xE2\x9C\xA8\""},
      {"\x7f", "\"\x7f\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // not UTF-8: written lossily, never a failure
  };
  for (const auto& c : cases) {
    Config config = default_config();
    config.build.backend = c.text;
    std::string rendered = render_config(config);
    // The search includes the following ",\n", so the case's text must be the whole value of
    // "backend".
    EXPECT_NE(rendered.find("\"backend\": " + c.written + ",\n"), std::string::npos) << rendered;
  }
}

TEST(RenderConfig, ReadingTheRenderedTextGivesBackTheRecord) {
  // The record holds the edge values: quotes and a newline in texts, an empty board, a missing
  // fqbn, a zero baud, the largest u64, a negative built_at and backslashes in a path.
  Config config = default_config();
  config.version = "v\"2\"";
  config.default_device = {"/dev/ttyUSB0", "", std::nullopt, 0};
  config.diagnosis.access_token = "tok\n";
  config.mcp = {"a", "b"};
  config.agent.project_id = "\xF0\x9F\x98\x80";
  config.build = {"Arduino", "uno"};
  config.debug = {"o", "g", "c", "i"};
  config.policy = {false, 18446744073709551615u};
  config.offline = true;
  config.last_build = LastBuild{"C:\\b\\x.elf", "elf", -5};
  config.nudge_count = 3;
  config.update.auto_update = false;
  std::string text = render_config(config);
  auto parsed = parse_config(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(*parsed, config);
  // Nested objects are indented two spaces per level, and each backslash of the path is doubled.
  EXPECT_NE(text.find("\n  \"last_build\": {\n    \"path\": \"C:\\\\b\\\\x.elf\",\n    \"kind\": \"elf\",\n"
                      "    \"built_at\": -5\n  },\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace zav
