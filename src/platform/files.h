#pragma once
// Whole-file reads and replacing writes of the program's state files.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/regular_file.h"

namespace zav::platform {

// The system's text of an error number, with the number:
// "Permission denied (os error 13)".
std::string os_error_text(int errnum);

// Whether the path's metadata can be read (links followed).
bool path_metadata_readable(const std::filesystem::path& path);

// What a path names on the disk, whatever the name: two paths with the same
// identity reach the same file or folder.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what the path names (links followed); none when its
// metadata cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The whole content of a file; the error carries the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// The content of one of the program's own files, at most `limit` bytes of it,
// opened by open_regular: a FIFO, folder or device at the name is refused
// instead of waited on or read without end.
Result<std::string> read_regular_file(const std::filesystem::path& path, AtName links = AtName::follow_link,
                                      size_t limit = SIZE_MAX);

// What tells one version of a file from another without reading it. A file
// replaced by a new sibling and a rename is another file, so another writer's
// save shows as changed even at the same size and time.
struct FileVersion {
  FileIdentity file;
  uint64_t size = 0;
  uint64_t modified_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path` now (links followed); none when its
// metadata cannot be read.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// A whole file and the version of the very file that was read; only a
// regular file is read, as by read_regular_file.
struct VersionedText {
  std::string text;
  FileVersion version;
};
Result<VersionedText> read_file_versioned(const std::filesystem::path& path);

// Writes `text` to a new sibling named "<name>.tmp.<pid>.<start>.XXXXXX"
// (the writer's process id and start time), readable and writable by the owner
// only, flushes it to the disk and renames it over `path` in one step. Each
// writer has its own sibling: two processes saving at once can never mix their
// bytes in one temporary file. The sibling is removed when a step fails; a
// sibling of ours that a killed save left is swept by this process's first
// save of `path` once its writer no longer runs, and by a later save at most
// ten minutes after.
Status replace_file(const std::filesystem::path& path, const std::string& text);

// Writes `text` to `path` through a sibling of its own (as replace_file) and
// a rename, the file readable and writable by the owner only; creates the
// missing parent folders readable by the owner only. The error is the system's text ("Permission denied (os error
// 13)").
Status write_file_atomically(const std::filesystem::path& path, const std::string& text);
// Whether a save waits until the file and its folder entry are on the disk.
// Either way every reader sees the old file or the new one whole.
enum class Durability { synced, unsynced };
// The same, giving the version of the file it put in place.
Result<FileVersion> write_file_versioned(const std::filesystem::path& path, const std::string& text,
                                         Durability durability = Durability::synced);
// The same in a folder known to be there, which is not looked at first.
Result<FileVersion> replace_file_versioned(const std::filesystem::path& path, const std::string& text,
                                           Durability durability);

// Creates the missing folders of `folder`, each readable by the owner only:
// the state folder holds tokens.
Status create_private_folders(const std::filesystem::path& folder);

// A new file built in blocks beside its final place ("<name>.tmp.XXXXXX") and
// renamed over it only when complete: the old file stays whole until then, and
// a running copy of it is not disturbed. Dropped before commit(), the sibling
// is removed. Errors carry the system's text alone ("No space left on device").
class FileReplacement {
 public:
  static Result<FileReplacement> begin(const std::filesystem::path& path);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  // Writes `bytes` at `offset`; a gap left between blocks reads as zeros.
  Status write_at(uint64_t offset, std::string_view bytes);
  // Sets the final size and mode, then renames the file into place.
  Status commit(uint64_t size, std::filesystem::perms mode);

 private:
  FileReplacement(std::filesystem::path target, std::string temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  std::filesystem::path target_;
  std::string temporary_;
  int fd_ = -1;
};

// Last modification time in nanoseconds since 1970; 0 when it cannot be read
// or lies before 1970.
uint64_t modified_time_nanos(const std::filesystem::path& path);
// Modification time in seconds since 1970 of the entry at `path` itself: of a
// link, not of what it points to (a link to nowhere has one too).
std::optional<int64_t> entry_modified_secs(const std::filesystem::path& path);

}  // namespace zav::platform
