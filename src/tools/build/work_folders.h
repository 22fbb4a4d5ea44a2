#pragma once
// The temporary work folders of builds. They live in the user's private
// temporary folder, never at a guessable name in a shared /tmp, where another
// user could plant a folder or a link ahead of us.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zav::tools {

inline constexpr const char* kSketchFolderName = "zav_sketch";
inline constexpr const char* kPioAreaName = "zav_pio";

// The folder `name` in the private temporary folder (not created here).
Result<std::filesystem::path> temp_work_folder(std::string_view name);

// Removes the sketch folder and the generated PlatformIO area, where they are;
// gives the folders removed, in that order. Links are removed, not followed.
std::vector<std::filesystem::path> remove_temp_work_folders();

}  // namespace zav::tools
