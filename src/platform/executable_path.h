#pragma once
// Where the running program's executable lies.

#include <filesystem>

#include "base/error.h"

namespace zav::platform {

// The path the system reports for the running executable, as reported.
Result<std::filesystem::path> reported_exe_path();

// The same path in its canonical absolute form; the reported path when that
// resolution fails.
Result<std::filesystem::path> current_exe_path();

}  // namespace zav::platform
