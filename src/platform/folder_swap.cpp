#include "platform/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace zav::platform {

Status swap_in_folder(const std::filesystem::path& fresh, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Status::success();
  if (errno == ENOENT) {
    // No target yet (or no fresh folder: rename tells which).
    if (::rename(fresh.c_str(), target.c_str()) == 0) return Status::success();
    return Error(std::strerror(errno));
  }
  if (errno != EINVAL && errno != ENOSYS) return Error(std::strerror(errno));
  // A file system without exchange: move the old folder aside, then the new one in.
  std::filesystem::path aside = fresh;
  aside += ".old";
  if (::rename(target.c_str(), aside.c_str()) != 0) return Error(std::strerror(errno));
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::rename(aside.c_str(), target.c_str());
    return Error(std::strerror(saved));
  }
  ::rename(aside.c_str(), fresh.c_str());  // hand the old folder back for removal
  return Status::success();
}

}  // namespace zav::platform
