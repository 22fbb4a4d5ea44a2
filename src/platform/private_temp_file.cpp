/*
 * Creates owner-only temporary files under random hexadecimal names in the private temporary
 * folder, and sweeps up the ones that killed processes left behind. create opens a new name
 * exclusively and takes an flock before writing. The object then keeps the descriptor, so the lock
 * lasts for as long as the object does; remove unlinks the name and then closes the descriptor.
 * The sweep matches names against the exact pattern. It deletes a file only when the file is
 * regular, not empty, lockable without waiting, and still the same inode at that name.
 */
#include "platform/private_temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Taken before anything is written: a file that is still empty may be one
// whose maker has not locked it yet.
void lock_exclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_private_file_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Example: with prefix "a-" and suffix ".txt", a name must be 2 + 32 + 4 = 38 characters long.
  // The length check runs first, so the substr below always takes exactly the 32 characters
  // between prefix and suffix.
  if (name.size() != prefix.size() + 2 * kNameRandomBytes + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return is_lower_hex(name.substr(prefix.size(), 2 * kNameRandomBytes));
}

// Removes `name` in `dir` when nobody holds it and it has been written.
void remove_if_abandoned(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {}, named {};
  // The lock is tried without blocking: a live holder makes it fail, and the file is kept. An
  // empty file is skipped because its maker may not have locked it yet. The second stat checks
  // that the name still points at the inode that was locked, so a file put in its place after the
  // open is not removed.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size > 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    ::unlinkat(dir, name, 0);
  ::close(fd);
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
  lock_exclusively(fd);
  PrivateTempFile file(std::move(path), fd);
  if (!write_all(fd, text)) return Error(ErrorKind::io, os_error_text(errno));  // `file` removes it
  return file;
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

PrivateTempFile& PrivateTempFile::operator=(PrivateTempFile&& other) noexcept {
  if (this != &other) {
    // The file this object holds is removed first, which unlinks its name and releases its lock
    // before the other's file is taken over.
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PrivateTempFile::~PrivateTempFile() { remove(); }

void PrivateTempFile::remove() {
  // Removed while still held: nobody else removes it meanwhile.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  path_.clear();
  fd_ = -1;
}

void remove_abandoned_private_files(std::string_view prefix, std::string_view suffix) {
  auto folder = private_temp_dir();
  if (!folder) return;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir))
    if (is_private_file_name(entry->d_name, prefix, suffix)) remove_if_abandoned(::dirfd(dir), entry->d_name);
  ::closedir(dir);
}

}  // namespace zav::platform
