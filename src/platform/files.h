#pragma once
// Whole-file reads and replacing writes of the program's state files.

#include <filesystem>
#include <string>

#include "config/error.h"

namespace zav::platform {

// The system's text of an error number, with the number:
// "Permission denied (os error 13)".
std::string os_error_text(int errnum);

// Whether the path's metadata can be read (links followed).
bool path_metadata_readable(const std::filesystem::path& path);

// The whole content of a file; the error carries the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `text` to a new sibling named "<name>.tmp.XXXXXX", readable and
// writable by the owner only, and renames it over `path` in one step. Each
// writer has its own sibling: two processes saving at once can never mix their
// bytes in one temporary file. The sibling is removed when a step fails.
Status replace_file(const std::filesystem::path& path, const std::string& text);

}  // namespace zav::platform
