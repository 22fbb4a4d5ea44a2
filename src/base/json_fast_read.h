#pragma once
// A one-pass reading of well-formed JSON into a value, for large request
// bodies: each text is copied once, straight from the input into the value.
// It reads only what it is sure to read exactly as nlohmann's parser does and
// declines everything else (faults, a byte-order mark, deep nesting), so that
// the caller reads those with that parser and gets the same value or message.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zav::strict_json {

// The value, or nullopt when the text must be read by nlohmann's parser.
std::optional<nlohmann::json> fast_read_json(std::string_view text);

}  // namespace zav::strict_json
