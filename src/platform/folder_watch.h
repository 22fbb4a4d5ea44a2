#pragma once
// Whether a file in a folder may have changed since the last look, told by
// the kernel's change notes on the folder instead of by looking at the file.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace zav::platform {

class FolderWatch {
 public:
  // Watches `folder`; an error when it cannot be watched (it does not exist,
  // or the system gives no more watches).
  static Result<std::unique_ptr<FolderWatch>> open(const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True when an entry named `name` may have been written, replaced, created
  // or removed since the last call, or when the folder itself moved or went
  // (then always true). Takes the notes that were waiting.
  bool may_have_changed(std::string_view name);
  // The folder moved or went, or notes were lost: this watch tells nothing more.
  bool lost() const { return lost_; }

 private:
  explicit FolderWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool lost_ = false;
};

// Whether `path` is a file whose changes show in its folder's notes: missing,
// or a regular file with one name (not a link, not another name of a file
// kept elsewhere).
bool changes_show_in_folder(const std::filesystem::path& path);

}  // namespace zav::platform
