/*
 * Checks extract_tool_params, which reads a tool's parameter record from a pointer to its JSON
 * arguments and reports failures with the strict reader's messages. failure_of and read_ok wrap
 * one read per record type. FailureCase holds a failure_of instantiation as a plain function
 * pointer, so one parameterised table mixes record types. The other tests cover defaults, absent
 * or null arguments, null against empty, key matching, repeated keys, extreme values, and texts
 * taken over from the arguments.
 */
#include "mcp_server/catalogue/tool_params.h"

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// Arguments as a client writes them; "-0" keeps its meaning as in a request body.
json args(const std::string& text) { return strict_json::parse_json_value(text).value(); }

// Returns "<read>" when the read succeeds, so a case that expected a failure shows that text in
// its mismatch.
template <class R>
std::string failure_of(const std::string& arguments_text) {
  json arguments = args(arguments_text);
  auto read = extract_tool_params<R>(&arguments);
  if (!read) return read.error().detail;
  return "<read>";
}

// A failed read is recorded with its detail by ADD_FAILURE instead of stopping the test there.
template <class R>
R read_ok(const std::string& arguments_text) {
  json arguments = args(arguments_text);
  auto read = extract_tool_params<R>(&arguments);
  if (!read) ADD_FAILURE() << read.error().detail;
  return read.value();
}

// read points at one instantiation such as failure_of<SerialReadParams>, so cases for different
// records share one table.
struct FailureCase {
  const char* name;
  std::string (*read)(const std::string&);
  const char* arguments;
  const char* detail;
};

// Shows each case by name in gtest's output instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ParamFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParamFailureTest, GivesTheExactDetail) {
  const auto& c = GetParam();
  EXPECT_EQ(c.read(c.arguments), c.detail);
}

// In {"count":"x","address":7}, "address" sorts before "count", so its integer is named though
// count comes first. 99999999999999999999 does not fit 64 bits, so it arrives as a double and
// shows as 1e20, a type fault. 9223372036854775808 fits unsigned 64 bits, so it stays an integer
// and fails the i64 range instead. The final lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Details, ParamFailureTest,
    ::testing::Values(
        FailureCase{"missing_data", failure_of<SerialWriteParams>, "{}", "missing field `data`"},
        FailureCase{"string_duration", failure_of<SerialReadParams>, R"({"duration_ms":"500"})",
                    "invalid type: string \"500\", expected u64"},
        FailureCase{"null_timeout", failure_of<CompleteAuthParams>, R"({"timeout":null})",
                    "invalid type: null, expected u32"},
        FailureCase{"memory_without_address", failure_of<GetMemoryParams>, "{}", "missing field `address`"},
        FailureCase{"ota_empty", failure_of<tools::OtaDeployment>, "{}", "missing field `bin_path`"},
        FailureCase{"ota_bin_only", failure_of<tools::OtaDeployment>, R"({"bin_path":"a.bin"})",
                    "missing field `version`"},
        FailureCase{"ota_no_group", failure_of<tools::OtaDeployment>, R"({"bin_path":"a.bin","version":"1.0.0"})",
                    "missing field `group`"},
        FailureCase{"wrong_type_beats_missing", failure_of<tools::OtaDeployment>, R"({"group":5})",
                    "invalid type: integer `5`, expected a string"},
        FailureCase{"first_key_in_byte_order", failure_of<GetMemoryParams>, R"({"count":"x","address":7})",
                    "invalid type: integer `7`, expected a string"},
        FailureCase{"baud_above_u32", failure_of<SerialWriteParams>, R"({"data":"x","baud":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
        FailureCase{"negative_baud", failure_of<SerialWriteParams>, R"({"data":"x","baud":-1})",
                    "invalid value: integer `-1`, expected u32"},
        FailureCase{"negative_u64", failure_of<SerialReadParams>, R"({"duration_ms":-5})",
                    "invalid value: integer `-5`, expected u64"},
        FailureCase{"fraction", failure_of<SerialReadParams>, R"({"duration_ms":2.5})",
                    "invalid type: floating point `2.5`, expected u64"},
        FailureCase{"integral_float", failure_of<SerialReadParams>, R"({"duration_ms":3000.0})",
                    "invalid type: floating point `3000.0`, expected u64"},
        FailureCase{"exponent", failure_of<SerialReadParams>, R"({"duration_ms":1e21})",
                    "invalid type: floating point `1e21`, expected u64"},
        FailureCase{"small_exponent", failure_of<SerialReadParams>, R"({"duration_ms":1.5e-7})",
                    "invalid type: floating point `1.5e-7`, expected u64"},
        FailureCase{"minus_zero", failure_of<SerialReadParams>, R"({"duration_ms":-0})",
                    "invalid type: floating point `-0.0`, expected u64"},
        FailureCase{"too_long_for_64_bits", failure_of<GetVariablesParams>, R"({"frame":99999999999999999999})",
                    "invalid type: floating point `1e20`, expected i64"},
        FailureCase{"i64_above_range", failure_of<GetVariablesParams>, R"({"frame":9223372036854775808})",
                    "invalid value: integer `9223372036854775808`, expected i64"},
        FailureCase{"bool", failure_of<GetVariablesParams>, R"({"frame":true})",
                    "invalid type: boolean `true`, expected i64"},
        FailureCase{"array_for_text", failure_of<ExpandVariableParams>, R"({"expression":[1]})",
                    "invalid type: sequence, expected a string"},
        FailureCase{"object_for_text", failure_of<EvaluateParams>, R"({"expression":{"a":1}})",
                    "invalid type: map, expected a string"},
        FailureCase{"wrong_location_type", failure_of<SetBreakpointParams>, R"({"location":1,"x":0})",
                    "invalid type: integer `1`, expected a string"},
        FailureCase{"string_with_escapes", failure_of<GetVariablesParams>, R"({"frame":"a\"b\\c\nd\u0001"})",
                    "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected i64"},
        FailureCase{"device_types_string", failure_of<tools::OtaDeployment>,
                    R"({"bin_path":"a","version":"1.0.0","group":"g","device_types":"esp32"})",
                    "invalid type: string \"esp32\", expected a sequence"},
        FailureCase{"device_types_element", failure_of<tools::OtaDeployment>,
                    R"({"bin_path":"a","version":"1.0.0","group":"g","device_types":["esp32",1]})",
                    "invalid type: integer `1`, expected a string"},
        FailureCase{"max_in_flight_float", failure_of<tools::OtaDeployment>,
                    R"({"bin_path":"a","version":"1.0.0","group":"g","max_in_flight":1.5})",
                    "invalid type: floating point `1.5`, expected i64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Defaults fill only absent keys: an explicit duration_ms of 0 is kept rather than replaced by
// 3000.
TEST(ToolParams, DefaultsApplyOnlyWhenAbsent) {
  EXPECT_EQ(read_ok<SerialReadParams>("{}").duration_ms, 3000u);
  EXPECT_EQ(read_ok<GetMemoryParams>(R"({"address":"0x10"})").count, 64);
  EXPECT_EQ(read_ok<GetVariablesParams>("{}").frame, 0);
  EXPECT_EQ(read_ok<StepParams>("{}").kind, "over");
  EXPECT_EQ(read_ok<CompleteAuthParams>("{}").timeout, 120u);
  EXPECT_EQ(read_ok<SerialReadParams>(R"({"duration_ms":0})").duration_ms, 0u);
}

// A null pointer reads like {}, so timeout takes 120. A JSON null does too: it fails for the
// missing data key, not for a wrong type.
TEST(ToolParams, AbsentArgumentsReadAsAnEmptyObject) {
  auto read = extract_tool_params<CompleteAuthParams>(nullptr);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().timeout, 120u);
  json null_arguments = nullptr;
  auto missing = extract_tool_params<SerialWriteParams>(&null_arguments);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "missing field `data`");
}

// An optional given null stays empty, while one given "" or [] is present and empty. The required
// data accepts "" as well.
TEST(ToolParams, OptionalFieldsTellNullFromEmpty) {
  auto write = read_ok<SerialWriteParams>(R"({"data":"","baud":null,"port":""})");
  EXPECT_EQ(write.data, "");
  EXPECT_FALSE(write.baud.has_value());
  ASSERT_TRUE(write.port.has_value());
  EXPECT_EQ(*write.port, "");
  EXPECT_FALSE(read_ok<DeploymentIdParam>(R"({"deployment_id":null})").deployment_id.has_value());
  auto deploy = read_ok<tools::OtaDeployment>(R"({"bin_path":"a","version":"1.0.0","group":"g","device_types":[]})");
  ASSERT_TRUE(deploy.device_types.has_value());
  EXPECT_TRUE(deploy.device_types->empty());
}

// "Port" leaves port unset because keys must match exactly. Unknown keys are skipped whatever they
// hold.
TEST(ToolParams, KeysMatchExactlyAndUnknownKeysAreDropped) {
  auto flash = read_ok<FlashParams>(R"({"Port":"COM9","board":"uno"})");
  EXPECT_FALSE(flash.port.has_value());
  EXPECT_EQ(flash.board.value_or(""), "uno");
  auto nested = read_ok<FlashParams>(R"({"port":"COM3","extra":{"deep":[1,{"x":null}]}})");
  EXPECT_EQ(nested.port.value_or(""), "COM3");
}

// Only the second "location" reaches the record.
TEST(ToolParams, LastOccurrenceOfARepeatedKeyCounts) {
  EXPECT_EQ(read_ok<SetBreakpointParams>(R"({"location":"a","location":"b"})").location, "b");
}

// Only type and integer range are checked. A frame of -1, an unknown step kind and the exact
// limits of u32, i64 and u64 all pass as given.
TEST(ToolParams, ValuesPassThroughUnjudged) {
  EXPECT_EQ(read_ok<GetVariablesParams>(R"({"frame":-1})").frame, -1);
  EXPECT_EQ(read_ok<StepParams>(R"({"kind":"sideways"})").kind, "sideways");
  EXPECT_EQ(read_ok<SerialWriteParams>(R"({"data":"x","baud":4294967295})").baud.value_or(0), 4294967295u);
  EXPECT_EQ(read_ok<GetVariablesParams>(R"({"frame":-9223372036854775808})").frame, INT64_MIN);
  EXPECT_EQ(read_ok<SerialReadParams>(R"({"duration_ms":18446744073709551615})").duration_ms, UINT64_MAX);
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

// A large text reaches the record without being copied: the record holds the
// very buffer the arguments held, for a plain and for an optional text.
TEST(ToolParams, TextsAreTakenFromTheArgumentsNotCopied) {
  // The texts are 1048576 and 65536 bytes. Their buffer addresses are taken before the read and
  // compared after it, so equal pointers show that data and the optional port hold the arguments'
  // own strings.
  json arguments = {{"data", std::string(1 << 20, 'x')}, {"port", std::string(1 << 16, 'p')}};
  const char* data = arguments["data"].get_ref<const std::string&>().data();
  const char* port = arguments["port"].get_ref<const std::string&>().data();
  auto read = extract_tool_params<SerialWriteParams>(&arguments);
  ASSERT_TRUE(read.ok()) << read.error().detail;
  EXPECT_EQ(read.value().data.size(), size_t{1} << 20);
  EXPECT_EQ(read.value().data.data(), data);
  ASSERT_TRUE(read.value().port.has_value());
  EXPECT_EQ(read.value().port->data(), port);
}

}  // namespace
}  // namespace zav::mcp
