// Opening only regular files, without blocking on what else is at a name.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zav::platform {

namespace {

// Whether the folder of `path` takes no new file from us: a read-only file
// system, or a folder we may not write.
bool folder_refuses_writes(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EROFS || errno == EACCES);
}

Error open_error(int errnum, const std::filesystem::path& path, int flags) {
  const bool read_only = errnum == EROFS || (errnum == EACCES && (flags & O_CREAT) && folder_refuses_writes(path));
  return Error(read_only ? ErrorKind::read_only : ErrorKind::io, os_error_text(errnum));
}

Error not_regular_error(mode_t mode) {
  if (S_ISDIR(mode)) return Error(ErrorKind::io, os_error_text(EISDIR));
  const char* what = S_ISFIFO(mode)                     ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                  ? "a socket"
                                                       : "something else";
  return Error(ErrorKind::io, std::string("not a regular file (") + what + ")");
}

}  // namespace

Result<int> open_regular(const std::filesystem::path& path, int flags, AtName links, mode_t created) {
  const bool nofollow = links == AtName::refuse_link;
  struct stat st {};
  // Looked at before opening: opening a device may already act on it.
  if ((nofollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0 && !S_ISLNK(st.st_mode) &&
      !S_ISREG(st.st_mode))
    return not_regular_error(st.st_mode);
  // Non-blocking in case a FIFO took the name meanwhile: the open must not wait.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0), created);
  if (fd < 0) return open_error(errno, path, flags);
  if (::fstat(fd, &st) != 0) {
    Error error(ErrorKind::io, os_error_text(errno));
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular_error(st.st_mode);
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace zav::platform
