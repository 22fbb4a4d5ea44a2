#pragma once
// Small file helpers shared by the build back ends: path texts, the last
// component of a path, and whole-file text reads and writes whose failures
// come back as `Io` tool errors.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tools/run/runner.h"

namespace zav::tools {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last component of `path` when it is a name: trailing separators and "."
// steps are passed over; nothing for "..", the root or an empty path.
std::optional<std::string> final_name(const std::filesystem::path& path);

ToolError io_error(const std::error_code& ec);

// The whole file as UTF-8 text (an `Io` error when it cannot be read or is not UTF-8).
ToolResult<std::string> read_text_file(const std::filesystem::path& path);
// Creates or replaces `path` with `text` in one write.
ToolResult<void> write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace zav::tools
