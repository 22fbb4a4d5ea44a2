#pragma once
// A file that only this user may read, for text that must reach another of
// the user's programs without passing through a command line.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zav::platform {

// Lives in the private temporary folder (private_temp_dir) under a name with
// 128 random bits, created new (never through a link), owner read and write
// only; removed when dropped. Held under the system's lock from its creation
// until then, which tells it from a file that a killed process left behind.
class PrivateTempFile {
 public:
  // "{prefix}{32 hexadecimal digits}{suffix}" holding `text`. The error is
  // the system's text; nothing is left behind on failure.
  static Result<PrivateTempFile> create(std::string_view prefix, std::string_view suffix, std::string_view text);

  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&& other) noexcept;
  ~PrivateTempFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void remove();
  std::filesystem::path path_;  // empty once moved from
  int fd_ = -1;                 // holds the lock
};

// Removes the files "{prefix}{32 hexadecimal digits}{suffix}" of the private
// temporary folder that no PrivateTempFile of a live process holds: what a
// process left behind when it was killed. Anything else is left alone.
void remove_abandoned_private_files(std::string_view prefix, std::string_view suffix);

}  // namespace zav::platform
