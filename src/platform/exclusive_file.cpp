// Exclusive creation of a lock file.
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zav::platform {

Result<CreateNew> create_new_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return CreateNew::exists;
    return Error(os_error_text(errno));
  }
  // A failed write leaves an empty lock, which names no holder to its readers.
  [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  return CreateNew::created;
}

}  // namespace zav::platform
