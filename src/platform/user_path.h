#pragma once
// The user's persistent PATH, the one new login sessions start with. On Linux
// it is kept the way tool installers do: one managed line in the login profile
// (~/.profile) that appends our folders to PATH. The line carries a mark so it
// is found again and never written twice; the rest of the file is left alone.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::platform {

// Separator of the entries of a PATH value.
inline constexpr char kPathListSeparator = ':';

// The file that holds the user PATH (~/.profile), or none without a home folder.
std::optional<std::filesystem::path> user_path_store();

// The folders of the managed line, joined by the separator; empty when the
// store has no such line or does not exist yet. None when the store exists but
// cannot be read.
std::optional<std::string> read_user_path(const std::filesystem::path& store);

// Sets the managed line to `value` (added at the end when missing).
Status write_user_path(const std::filesystem::path& store, const std::string& value);

}  // namespace zav::platform
