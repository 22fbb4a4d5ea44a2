// Opening files for in-place writes without following a link at their name.
#include "platform/in_place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace zav::platform {

// Opens through open_regular with links refused; on failure, an lstat finds whether a link stands
// at the name, so that case gets kLinkRefusal while every other failure keeps open_regular's own
// error.
Result<InPlaceFile> InPlaceFile::open(const std::filesystem::path& path, InPlace mode, std::filesystem::perms created) {
  // O_APPEND puts each write at the current end; O_TRUNC empties an existing file; O_CREAT uses
  // `created` only when the file is missing.
  int flags = O_WRONLY | O_CREAT | (mode == InPlace::append ? O_APPEND : O_TRUNC);
  auto fd = open_regular(path, flags, AtName::refuse_link, static_cast<mode_t>(created));
  if (fd) return InPlaceFile(*fd);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error(ErrorKind::invalid_input, kLinkRefusal);
  return std::move(fd).error();
}

InPlaceFile::~InPlaceFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because write may take only part of the bytes; EINTR retries the same bytes, and each
// success drops what was written.
Status InPlaceFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(ErrorKind::io, os_error_text(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

Status InPlaceFile::close() {
  // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
  // even when close fails.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return Error(ErrorKind::io, os_error_text(errno));
  return Status::success();
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view text) {
  auto file = InPlaceFile::open(path, InPlace::truncate);
  if (!file) return std::move(file).error();
  // A write error returns at once, and the destructor then closes the file.
  if (auto written = file->write(text); !written) return written;
  return file->close();
}

}  // namespace zav::platform
