/*
 * Turns paths into printable text, finds a path's last real name, and reads or writes whole files
 * as raw bytes. Failures come back as ToolError::io carrying the system's message.
 */
#include "tools/sketch_files.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "config/utf8.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return to_utf8_lossy(path.string()); }

// Empty and "." parts are skipped, so "dir/./" gives "dir", while "a/.." and "/" give nothing.
std::optional<std::string> final_name(const fs::path& path) {
  std::optional<std::string> last;
  for (const fs::path& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == ".." || *last == "/") return std::nullopt;
  return last;
}

ToolError io_error(const std::error_code& ec) { return ToolError::io(ec.message()); }

ToolResult<std::string> read_text_file(const fs::path& path) {
  // errno is cleared so that a stale value is never reported; when the stream fails without
  // setting it, a read falls back to ENOENT and a write to EIO.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return io_error(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return io_error(std::error_code(EIO, std::generic_category()));
  std::string bytes = std::move(text).str();
  // Unlike path_text, invalid bytes are refused here rather than replaced.
  if (!is_valid_utf8(bytes)) return ToolError::io("stream did not contain valid UTF-8");
  return bytes;
}

std::optional<ToolError> write_text_file(const fs::path& path, const std::string& text) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return io_error(std::error_code(errno ? errno : EIO, std::generic_category()));
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the check lets a failure in the final flush be reported.
  file.close();
  if (!file) return io_error(std::error_code(errno ? errno : EIO, std::generic_category()));
  return std::nullopt;
}

}  // namespace zav::tools
