/*
 * Joins a name onto the user's private temporary folder, passing on any failure to find it.
 */
#include "tools/work_folders.h"

#include "platform/known_folders.h"

namespace zav::tools {

Result<std::filesystem::path> temp_work_folder(std::string_view name) {
  auto base = platform::private_temp_dir();
  if (!base) return std::move(base).error();
  return *base / std::string(name);
}

}  // namespace zav::tools
