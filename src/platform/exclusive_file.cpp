// Exclusive creation of a lock file, and the system's lock on an open file.
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/regular_file.h"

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

HeldFileLock::~HeldFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

Result<HeldFileLock> HeldFileLock::hold(Result<int> opened, std::chrono::milliseconds wait) {
  if (!opened) return std::move(opened).error();
  int fd = *opened;
  HeldFileLock held(fd);
  // flock has no time-limit of its own: ask without blocking until the wait is over.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error(ErrorKind::io, os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline)
      return Error(ErrorKind::timed_out, "still locked after " +
                                             std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) +
                                             " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return held;
}

Result<HeldFileLock> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  // Nothing is read or written through it: it may stay non-blocking.
  return HeldFileLock::hold(open_regular(path, O_RDWR | O_CREAT | O_NONBLOCK, AtName::refuse_link), wait);
}

Result<HeldFileLock> lock_folder(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  // A link to the folder is followed: a linked state folder (dotfiles) must
  // lock the very folder that the processes going by its real path lock.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(ErrorKind::io, os_error_text(errno));
  return HeldFileLock::hold(fd, wait);
}

}  // namespace zav::platform
