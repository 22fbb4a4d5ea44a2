#pragma once
// Files written where they stand rather than through a renamed sibling: logs
// that are appended to, build files, downloads. A symbolic link at the name is
// refused, never written through: whoever planted it would choose the file
// that gets the bytes.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zav::platform {

enum class InPlace { append, truncate };

inline constexpr const char* kLinkRefusal = "Refusing to write through a symbolic link";

class InPlaceFile {
 public:
  // Opens `path` for writing, created with `created` (less the umask) when
  // missing. A symbolic link at `path` gives kLinkRefusal and leaves the file
  // it names alone; a FIFO, folder or device there is refused without waiting
  // on it; other errors carry the system's text.
  static Result<InPlaceFile> open(const std::filesystem::path& path, InPlace mode,
                                  std::filesystem::perms created = std::filesystem::perms(0666));
  InPlaceFile(InPlaceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InPlaceFile& operator=(InPlaceFile&&) = delete;
  ~InPlaceFile();

  // For a child's output.
  int descriptor() const { return fd_; }
  Status write(std::string_view bytes);
  // Closes the file; a delayed write error shows here.
  Status close();

 private:
  explicit InPlaceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes `text` as the whole content of `path`, through InPlaceFile.
Status write_file_in_place(const std::filesystem::path& path, std::string_view text);

}  // namespace zav::platform
