#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "config/config.h"

namespace zav {
namespace fs = std::filesystem;

// Each writer gets its own temporary sibling ("<name>.tmp.XXXXXX"): with one
// shared ".tmp" name, two processes saving at once could interleave their bytes
// in it and rename a garbled file into place.
Status write_file_atomically(const fs::path& path, const std::string& text) {
  auto io_error = [](const std::string& what) { return Error(what + ": " + std::strerror(errno)); };
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message());
  }
  std::string tmp = path.string() + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600: owner only
  if (fd < 0) return io_error("could not create " + tmp);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = io_error("could not write " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    Error err = io_error("could not write " + tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = io_error("could not replace " + path.string());
    ::unlink(tmp.c_str());
    return err;
  }
  return Status::success();
}

}  // namespace zav
