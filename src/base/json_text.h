#pragma once
// Writing JSON text. What the program writes never fails on odd text: bytes
// that are not UTF-8 are written as U+FFFD.

#include <cstddef>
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
// The same compact text appended to `out`, which grows no more than it must
// when it holds room for json_text_bound(value) bytes.
void append_dump_json(std::string& out, const nlohmann::json& value);
// The most bytes dump_json(value) can take, found in one pass without writing
// it: exact for text that is UTF-8, above it where bytes will be replaced.
size_t json_text_bound(const nlohmann::json& value);

// JSON text to print: DEL and the C1 controls (U+0080 to U+009F), which JSON
// leaves as they are and terminals act on, written as \u007f and \u0080 to
// \u009f; the same JSON value. `json_text` is UTF-8 (as dump_json writes it),
// where these can stand only inside strings. What goes to the MCP client, to
// files and over HTTP keeps dump_json's bytes.
std::string printable_json(std::string json_text);
// dump_json's text, printable.
std::string dump_printable_json(const nlohmann::json& value, int indent = -1);

}  // namespace zav
