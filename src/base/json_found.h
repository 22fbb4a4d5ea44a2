#pragma once
// How the reader names the value it found where another kind was wanted:
// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"abc\"", "sequence", "map".

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json_scanner.h"

namespace zav::strict_json {

// The shortest decimal that reads back as the same double: "3000.0", "2.5",
// "1e21", "1e-6", "-0.0".
std::string float_text(double value);

std::string found_string(std::string_view text);
std::string found_number(const Number& number);
std::string found_value(const nlohmann::json& value);

}  // namespace zav::strict_json
