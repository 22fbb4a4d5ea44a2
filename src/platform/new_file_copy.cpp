// Copying into a freshly created file.
#include "platform/new_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zav::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // The close's own error, which may be a delayed write error.
  int release_and_close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// 0 or the error number of the first failed read or write.
int copy_blocks(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      ssize_t put = ::write(out, buffer + at, static_cast<size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      at += put;
    }
  }
}

}  // namespace

Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::filesystem::perms mode) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error(ErrorKind::io, os_error_text(errno));
  // O_EXCL with O_CREAT never follows a link at the name, dangling or not.
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Error(ErrorKind::io, os_error_text(errno));
  int failed = copy_blocks(in.get(), out.get());
  if (!failed && ::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) failed = errno;
  int closed = out.release_and_close();
  if (!failed) failed = closed;
  if (failed) {
    ::unlink(to.c_str());
    return Error(ErrorKind::io, os_error_text(failed));
  }
  return Status::success();
}

}  // namespace zav::platform
