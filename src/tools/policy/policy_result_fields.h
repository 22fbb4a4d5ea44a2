#pragma once
// The members of a tool's JSON result that the bench policy reads, picked
// out while the text is parsed. A result may be a board's output, up to a
// whole capture: the rest of the text is checked but never built, so reading
// it costs little more than the text itself, whatever its shape.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zav::tools {

// An object with the result's "ok", "error", "crash_class" and "board" as
// they are (an array or object among them as an empty one), and its
// "devices" likewise, an array of it holding at most its first element, an
// object of that with only its "board". None when the text is not one JSON
// object, or nests past the limit for JSON from outside.
std::optional<nlohmann::json> read_result_fields(std::string_view text);

}  // namespace zav::tools
