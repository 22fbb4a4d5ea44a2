#pragma once
// Writing JSON text. What the program writes never fails on odd text: bytes
// that are not UTF-8 are written as U+FFFD.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zav {

// A JSON string literal: the quote and the backslash escaped, \b \t \n \f \r,
// every other character below U+0020 as \u00xx; the rest as it is, in UTF-8.
std::string json_quote(std::string_view text);
// The same literal appended to `out`.
void append_json_quote(std::string& out, std::string_view text);

// nlohmann's dump with invalid UTF-8 replaced instead of thrown.
std::string dump_json(const nlohmann::json& value, int indent = -1);

}  // namespace zav
