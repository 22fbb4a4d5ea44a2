#pragma once
// The user's known folders. On Linux: profile = $HOME (else the password
// database), local application data = $XDG_DATA_HOME or ~/.local/share,
// documents = ~/Documents, cache = $XDG_CACHE_HOME or ~/.cache, temp = $TMPDIR
// or /tmp.

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace zav::platform {

std::optional<std::filesystem::path> profile_dir();
std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> documents_dir();
std::filesystem::path system_temp_dir();

// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cache_dir();

// A temporary folder that only the current user can enter: "zav-<uid>" under
// the system temp folder ($TMPDIR or /tmp), created 0700 and checked to be the
// user's own. When another user holds that name (a folder or link planted
// there, or one others can enter), "zav/tmp" in the user's cache folder,
// under the same checks; the planted one is never written into.
Result<std::filesystem::path> private_temp_dir();

}  // namespace zav::platform
