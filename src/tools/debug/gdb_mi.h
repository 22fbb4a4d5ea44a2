#pragma once
// GDB's machine interface (MI3): reading one output line into the answer of an
// exchange, the value reader (c-strings, results, tuples, lists -> JSON), the
// field lookups the debug operations use, and quoting text as one MI parameter.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zav::tools {

// The answer to one MI command.
struct MiResponse {
  std::string result_class;  // "done", "running", "connected", "error", "exit"; empty without a result record
  std::string console;       // every "~", "@" and "&" stream text, in arrival order
  nlohmann::json results = nlohmann::json::object();
  bool stopped = false;  // a "*stopped" record arrived during the exchange
};

// How deep tuples and lists may nest in one line. GDB's own answers stay a
// few levels deep; a line nested deeper is refused rather than read by a
// recursion as deep as the line is long.
inline constexpr size_t kMaxMiNesting = 256;

// What one line of GDB's output was, once folded into an answer. `too_deep`:
// a result record nested deeper than kMaxMiNesting, left out of the answer.
enum class MiLine { prompt, empty, stream, result, running, stopped, other, too_deep };

// Folds one line (without its line end) into `answer`.
MiLine read_mi_line(std::string_view line, MiResponse& answer);

// How many tuples and lists are open around the value being read. A tuple or
// list that would go past kMaxMiNesting is not read: it gives null and sets
// `too_deep`, and the readers around it stop where they are.
struct MiNesting {
  size_t depth = 0;
  bool too_deep = false;
};

// The value reader; each starts at `pos` and moves it past what it read.
std::string parse_mi_cstring(std::string_view text, size_t& pos);
std::pair<std::string, nlohmann::json> parse_mi_result(std::string_view text, size_t& pos, MiNesting& nesting);
nlohmann::json parse_mi_tuple(std::string_view text, size_t& pos, MiNesting& nesting);
nlohmann::json parse_mi_list(std::string_view text, size_t& pos, MiNesting& nesting);

// The answer's results, or GDB's `msg` ("GDB reported an error" without one)
// when the answer is an error.
Result<nlohmann::json> check_mi_error(const MiResponse& answer);

// The value under `key` of an object (a copy), null otherwise.
nlohmann::json mi_get_string(const nlohmann::json& value, const std::string& key);
// The first key's value when present and not null, else the second's.
nlohmann::json mi_get_string_either(const nlohmann::json& value, const std::string& first, const std::string& second);

// `text` as one MI quoted string.
std::string mi_quote(std::string_view text);

}  // namespace zav::tools
