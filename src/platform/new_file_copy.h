#pragma once
// A copy written to a name where nothing stands: never through a link planted
// there, never into a file someone else opened first.

#include <filesystem>

#include "base/error.h"

namespace zav::platform {

// Copies `from` to `to`, a file created by this call with `mode`. Anything at
// `to`, a dangling link included, fails the copy and is left alone; a copy
// that fails part way is removed. The error is the system's text.
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::filesystem::perms mode);

}  // namespace zav::platform
