#pragma once
// The temporary work folders of builds. They live in the user's private
// temporary folder, never at a guessable name in a shared /tmp, where another
// user could plant a folder or a link ahead of us.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::tools {

inline constexpr const char* kSketchFolderName = "zav_sketch";
inline constexpr const char* kPioAreaName = "zav_pio";

// The folder `name` in the private temporary folder (not created here).
Result<std::filesystem::path> temp_work_folder(std::string_view name);

}  // namespace zav::tools
