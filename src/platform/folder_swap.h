#pragma once
// Replacing a whole folder in one step.

#include <filesystem>

#include "base/error.h"

namespace zav::platform {

// Puts the folder `fresh` at `target`. When `target` exists the two are
// exchanged atomically, so `fresh` then holds the old folder for the caller to
// remove; otherwise `fresh` is simply renamed. The error is the system's text.
Status swap_in_folder(const std::filesystem::path& fresh, const std::filesystem::path& target);

}  // namespace zav::platform
