/*
 * Checks the strict record reader against a record of nine fields. deploy_record lists each field
 * with its key, its member and what happens when the key is absent. read_record applies that list
 * either to a value from parse_json_value or straight to JSON text. A failure from a value names
 * the first fault with no position, while the text reader adds line and column. float_text gives
 * the shortest text that reads back to the same double.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_found.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// A record shaped like the tool parameters: required, optional and defaulted
// fields of every kind.
struct Deploy {
  std::string bin_path;
  std::string version;
  std::optional<std::string> project;
  std::optional<std::vector<std::string>> device_types;
  std::optional<int64_t> retries;
  std::optional<uint32_t> baud;
  uint64_t duration_ms = 3000;
  std::string kind = "over";
  bool verbose = false;
};

// Nine fields are listed, which is the 9 the array-length message quotes. Of these, only bin_path
// and version fail when their key is absent.
Record<Deploy> deploy_record() {
  Record<Deploy> r("DeployParams");
  r.text("bin_path", &Deploy::bin_path, WhenMissing::fail)
      .text("version", &Deploy::version, WhenMissing::fail)
      .optional_text("project", &Deploy::project, WhenMissing::use_default_in_object)
      .optional_text_list("device_types", &Deploy::device_types, WhenMissing::use_default_in_object)
      .optional_i64("retries", &Deploy::retries, WhenMissing::use_default_in_object)
      .optional_u32("baud", &Deploy::baud, WhenMissing::use_default_in_object)
      .u64("duration_ms", &Deploy::duration_ms, WhenMissing::use_default)
      .text("kind", &Deploy::kind, WhenMissing::use_default)
      .flag("verbose", &Deploy::verbose, WhenMissing::use_default);
  return r;
}

// Folds both kinds of failure into one string so each case compares a single message: a parse
// failure gets the "unparsable: " prefix, and a successful read gives "ok", which then shows up in
// the failed expectation.
std::string value_error(const std::string& arguments) {
  auto value = parse_json_value(arguments);
  if (!value) return "unparsable: " + value.error().message();
  auto read = read_record(*value, deploy_record());
  return read ? "ok" : read.error().message();
}

// Keys are walked in byte order and the first fault wins, before any missing field is named. In
// {"verbose": 1, "baud": "x"} both values are wrong, but "baud" sorts first, so its fault is
// reported. Numbers are judged by how they were parsed: 3000.0 and -0 are floating and refused for
// u64. 123456789012345678901234 does not fit 64 bits, so it arrives as a double and prints as
// 1.2345678901234569e23. 9223372036854775808 fits unsigned 64 bits, so it stays an integer and
// fails on range.
TEST(StrictJsonValue, FailuresNameTheFirstFaultWithoutPosition) {
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"{}", "missing field `bin_path`"},
      {R"({"bin_path": "b"})", "missing field `version`"},
      // A wrong value wins over a missing field; keys are walked in byte order.
      {R"({"version": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"verbose": 1, "baud": "x"})", "invalid type: string \"x\", expected u32"},
      {R"({"bin_path": "b", "version": "v", "baud": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"bin_path": "b", "version": "v", "baud": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": 2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": 3000.0})",
       "invalid type: floating point `3000.0`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": -0})",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": 1e21})",
       "invalid type: floating point `1e21`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": 123456789012345678901234})",
       "invalid type: floating point `1.2345678901234569e23`, expected u64"},
      {R"({"bin_path": "b", "version": "v", "duration_ms": "500"})",
       "invalid type: string \"500\", expected u64"},
      {R"({"bin_path": "b", "version": "v", "retries": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"bin_path": "b", "version": "v", "kind": null})", "invalid type: null, expected a string"},
      {R"({"bin_path": "b", "version": "v", "verbose": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"bin_path": "b", "version": "v", "device_types": "esp32"})",
       "invalid type: string \"esp32\", expected a sequence"},
      {R"({"bin_path": "b", "version": "v", "device_types": ["a", 1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"bin_path": {"a": 1}, "version": "v"})", "invalid type: map, expected a string"},
      {R"({"bin_path": [], "version": "v"})", "invalid type: sequence, expected a string"},
      {R"({"bin_path": "q\"\\\n\t\u0001\u007f", "version": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"bin_path": "b", "version": true})", "invalid type: boolean `true`, expected a string"},
      {R"(["b"])", "invalid length 1, expected struct DeployParams with 9 elements"},
      {R"(["b", "v", null, null, null, null, 1, "k", false, 0])",
       "invalid length 10, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct DeployParams"},
      {"null", "invalid type: null, expected struct DeployParams"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.arguments), c.message) << c.arguments;
}

TEST(StrictJsonValue, FoundStringsShowEscapes) {
  EXPECT_EQ(value_error(R"({"bin_path": "b", "version": "v", "retries": "q\"\\\n\t\r\u0000\u0001\u007f\u00e9"})"),
            "invalid type: string \"q\\\"\\\\\\n\\t\\r\\0\\u{1}\\u{7f}\xC3\xA9\", expected i64");
}

// An empty string still counts as present, null leaves an optional empty, and [] gives a present
// but empty list. Absent defaulted keys keep their initialisers. "Kind" and "extra", nested
// content and all, are skipped as unknown keys.
TEST(StrictJsonValue, ReadsPresentAbsentNullAndDefaults) {
  auto value = parse_json_value(
      R"({"bin_path": "", "version": "1.2.3", "project": null, "device_types": [], "retries": -1, "Kind": "x",
          "extra": {"deep": [1, 2]}})");
  ASSERT_TRUE(value.ok());
  auto read = read_record(*value, deploy_record());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->bin_path, "");
  EXPECT_EQ(read->version, "1.2.3");
  EXPECT_FALSE(read->project.has_value());
  ASSERT_TRUE(read->device_types.has_value());
  EXPECT_TRUE(read->device_types->empty());
  EXPECT_EQ(read->retries, std::optional<int64_t>(-1));
  EXPECT_FALSE(read->baud.has_value());
  EXPECT_EQ(read->duration_ms, 3000u);
  EXPECT_EQ(read->kind, "over");  // keys are case-sensitive
  EXPECT_FALSE(read->verbose);
}

// Only the last of the repeated keys reaches the reader, and no duplicate is reported.
TEST(StrictJsonValue, RepeatedKeysKeepTheLastValue) {
  auto value = parse_json_value(R"({"bin_path": "a", "bin_path": "b", "version": "v"})");
  ASSERT_TRUE(value.ok());
  auto read = read_record(*value, deploy_record());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->bin_path, "b");
}

// -0 becomes a floating -0.0 with its sign kept, also inside arrays, where it equals a parsed
// -0.0. Plain 0 stays unsigned, -7 stays a signed integer, and broken text gives an error.
TEST(StrictJsonValue, ParseKeepsMinusZeroFloatingAndOtherNumbersAsNlohmannDoes) {
  EXPECT_TRUE(parse_json_value("-0")->is_number_float());
  EXPECT_TRUE(std::signbit(parse_json_value("-0")->get<double>()));
  EXPECT_TRUE(parse_json_value("0")->is_number_unsigned());
  EXPECT_EQ(parse_json_value("-7")->get<int64_t>(), -7);
  EXPECT_EQ(*parse_json_value(R"({"a": [-0, 1]})"), json::parse(R"({"a": [-0.0, 1]})"));
  EXPECT_FALSE(parse_json_value("{").ok());
}

// Both readers must fill the record alike. A fault from the text reader carries the 1-based
// position of the offending token: in {"device_types": ["x", 2]} the 2 is the 24th character. That
// fault is reported even though bin_path and version are absent.
TEST(StrictJsonText, TextAndValueReadersAgree) {
  const char* text =
      R"({"bin_path": "b", "version": "v", "device_types": ["x", "y"], "baud": 115200, "verbose": true})";
  auto from_text = read_record(std::string_view(text), deploy_record());
  auto from_value = read_record(*parse_json_value(text), deploy_record());
  ASSERT_TRUE(from_text.ok() && from_value.ok());
  EXPECT_EQ(from_text->device_types, from_value->device_types);
  EXPECT_EQ(from_text->device_types, (std::optional<std::vector<std::string>>{{"x", "y"}}));
  EXPECT_EQ(from_text->baud, std::optional<uint32_t>(115200));
  EXPECT_TRUE(from_text->verbose);

  auto list_fault = read_record(std::string_view(R"({"device_types": ["x", 2]})"), deploy_record());
  ASSERT_FALSE(list_fault.ok());
  EXPECT_EQ(list_fault.error().message(), "invalid type: integer `2`, expected a string at line 1 column 24");
  // Column 23 is the ] after the comma, where the comma turns out to be trailing.
  auto list_comma = read_record(std::string_view(R"({"device_types": ["x",]})"), deploy_record());
  ASSERT_FALSE(list_comma.ok());
  EXPECT_EQ(list_comma.error().message(), "trailing comma at line 1 column 23");
}

// The text reader checks each value when it meets it: a type fault early in
// the text is reported even though the text is broken further on.
TEST(StrictJsonText, FaultIsReportedWhereItIsMetBeforeLaterSyntaxErrors) {
  auto read = read_record(std::string_view("{\"bin_path\": \"b\",\n \"version\": 7, \"project\": [unclosed"),
                          deploy_record());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "invalid type: integer `7`, expected a string at line 2 column 13");
}

// Every text has a decimal point or an exponent. Integral values up to 1234567890123456.0 gain
// ".0", while 1e16 and 1e21 take an exponent. 0.00001 keeps decimal form, but 1e-6 switches to an
// exponent, written without a plus sign or leading zeros.
TEST(FloatText, ShortestRoundTripWithDecimalPointOrExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3000.0, "3000.0"}, {2.5, "2.5"}, {-2.5, "-2.5"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1e21, "1e21"},
      {1e16, "1e16"}, {1234567890123456.0, "1234567890123456.0"}, {0.0001, "0.0001"}, {0.00001, "0.00001"},
      {1e-6, "1e-6"}, {1.5e300, "1.5e300"}, {-1.5e-10, "-1.5e-10"}, {0.1, "0.1"},
      {1.2345678901234567e23, "1.2345678901234567e23"}, {5e-324, "5e-324"}, {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace zav::strict_json
