#include <system_error>

#include "config/config.h"
#include "platform/files.h"

namespace zav {
namespace fs = std::filesystem;

// Each writer gets its own temporary sibling ("<name>.tmp.XXXXXX"): with one
// shared ".tmp" name, two processes saving at once could interleave their bytes
// in it and rename a garbled file into place.
Status write_file_atomically(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error(platform::os_error_text(ec.value()));
  }
  return platform::replace_file(path, text);
}

}  // namespace zav
