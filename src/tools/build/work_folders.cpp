// The temporary work folders of builds: where they are, and their removal.
#include "tools/build/work_folders.h"

#include <system_error>

#include "platform/known_folders.h"

namespace zav::tools {

Result<std::filesystem::path> temp_work_folder(std::string_view name) {
  auto base = platform::private_temp_dir();
  if (!base) return std::move(base).error();
  // The path is only composed; nothing is created or checked.
  return *base / std::string(name);
}

std::vector<std::filesystem::path> remove_temp_work_folders() {
  std::vector<std::filesystem::path> removed;
  for (const char* name : {kSketchFolderName, kPioAreaName}) {
    auto folder = temp_work_folder(name);
    if (!folder) continue;
    std::error_code ec;
    // symlink_status looks at a link itself, so a link in a folder's place is removed and its
    // target left alone; a missing folder is skipped.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, ec))) continue;
    std::filesystem::remove_all(*folder, ec);
    // A folder whose removal fails is left out of the result.
    if (!ec) removed.push_back(*folder);
  }
  return removed;
}

}  // namespace zav::tools
