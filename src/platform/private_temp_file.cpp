#include "platform/private_temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace zav::platform {
namespace {

constexpr size_t kNameRandomBytes = 16;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<PrivateTempFile> PrivateTempFile::create(std::string_view prefix, std::string_view suffix,
                                                std::string_view text) {
  auto folder = private_temp_dir();
  if (!folder) return std::move(folder).error();
  auto random = random_hex(kNameRandomBytes);
  if (!random) return Error(ErrorKind::unavailable, "the system random generator failed");
  std::filesystem::path path = *folder / (std::string(prefix) + *random + std::string(suffix));
  // O_EXCL with O_NOFOLLOW: a name that exists, a planted link included, is refused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(ErrorKind::io, os_error_text(errno));
  PrivateTempFile file(std::move(path));
  bool written = write_all(fd, text);
  int write_errno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) return Error(ErrorKind::io, os_error_text(write_errno));  // `file` removes it
  return file;
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempFile& PrivateTempFile::operator=(PrivateTempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateTempFile::~PrivateTempFile() { remove(); }

void PrivateTempFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace zav::platform
