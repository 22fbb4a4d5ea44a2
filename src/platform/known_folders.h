#pragma once
// The user's known folders. On Linux: profile = $HOME (else the password
// database), local application data = $XDG_DATA_HOME or ~/.local/share,
// documents = ~/Documents, temp = $TMPDIR or /tmp.

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace zav::platform {

std::optional<std::filesystem::path> profile_dir();
std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> documents_dir();
std::filesystem::path system_temp_dir();

// A temporary folder that only the current user can enter: "zav-<uid>" under
// the system temp folder ($TMPDIR or /tmp), created 0700 and checked to be the
// user's own (never a folder or link someone else planted at that name).
Result<std::filesystem::path> private_temp_dir();

}  // namespace zav::platform
