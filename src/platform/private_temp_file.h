#pragma once
// A file that only this user may read, for text that must reach another of
// the user's programs without passing through a command line.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zav::platform {

// Lives in the private temporary folder (private_temp_dir) under a name with
// 128 random bits, created new (never through a link), owner read and write
// only; removed when dropped.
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
  explicit PrivateTempFile(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace zav::platform
