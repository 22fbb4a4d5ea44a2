#pragma once
// Conversion of one already-parsed JSON value into a typed field, with the
// reader's exact failure texts ("invalid type: integer `5`, expected a string").
// Provisional: the shared strict record reader of the configuration store takes
// over these conversions once it is in the build.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zav::mcp {

// Why a value did not convert: the detail text of the failure.
struct ReadFailure {
  std::string detail;
};

// A converted value, or why it did not convert.
template <class T>
using Converted = std::variant<T, ReadFailure>;

Converted<std::string> read_text(const nlohmann::json& value);
Converted<uint32_t> read_u32(const nlohmann::json& value);
Converted<uint64_t> read_u64(const nlohmann::json& value);
Converted<int64_t> read_i64(const nlohmann::json& value);
Converted<std::vector<std::string>> read_text_list(const nlohmann::json& value);

// How a failure names the offending value: "null", "boolean `true`",
// "integer `-1`", "floating point `2.5`", "string \"500\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

// The shortest decimal that reads back as `value`, ".0" added when integral,
// exponent form outside 1e-5..1e16 ("3000.0", "2.5", "1e21", "-0.0").
std::string shortest_float_text(double value);

}  // namespace zav::mcp
