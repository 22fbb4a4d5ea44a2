#pragma once
// Files that serve as locks: created only when no file of that name exists,
// or held open under the system's exclusive lock.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "base/error.h"

namespace zav::platform {

enum class CreateNew { created, exists };

// Creates `path` (owner read and write only) and writes `text` into it, unless
// something already exists at that name, a dangling link included. A failed
// write leaves the created file in place. The error is the system's text.
Result<CreateNew> create_new_file(const std::filesystem::path& path, const std::string& text);

// The system's exclusive lock on a file, shared by every process of the
// machine, held until this is dropped. The system lets it go when its holder
// ends however it ends, so a crashed holder keeps nobody waiting.
class HeldFileLock {
 public:
  HeldFileLock(HeldFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldFileLock& operator=(HeldFileLock&&) = delete;
  ~HeldFileLock();

 private:
  explicit HeldFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  // Takes the lock on the opened descriptor (adopted), or gives the open's error.
  static Result<HeldFileLock> hold(Result<int> opened, std::chrono::milliseconds wait);
  friend Result<HeldFileLock> lock_file(const std::filesystem::path&, std::chrono::milliseconds);
  friend Result<HeldFileLock> lock_folder(const std::filesystem::path&, std::chrono::milliseconds);
};

// Opens `path` (created owner read and write only when missing, a link never
// followed, anything but a regular file refused without waiting on it) and
// takes its lock, waiting up to `wait` while another holds it.
// Errors: the system's text; of kind read_only when the file cannot be opened
// for writing because its file system is read-only or, to create it, because
// its folder may not be written; of kind timed_out when the wait ran out.
Result<HeldFileLock> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait);
// The same lock taken on a folder, which leaves no file behind. A link at the
// folder's name is followed to the folder.
Result<HeldFileLock> lock_folder(const std::filesystem::path& path, std::chrono::milliseconds wait);

}  // namespace zav::platform
