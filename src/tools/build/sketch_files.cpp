#include "tools/build/sketch_files.h"

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/in_place_file.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return to_utf8_lossy(path.string()); }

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

ToolError io_error(const std::error_code& ec) { return ToolError::io(platform::os_error_text(ec.value())); }

ToolResult<std::string> read_text_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return ToolError::io(bytes.error().message());
  if (!is_valid_utf8(*bytes)) return ToolError::io("stream did not contain valid UTF-8");
  return std::move(bytes).value();
}

// One plain write, no temporary sibling: the files written here (platformio.ini,
// generated sources) belong to a build folder, not to the program's state.
ToolResult<void> write_text_file(const fs::path& path, const std::string& text) {
  if (auto written = platform::write_file_in_place(path, text); !written)
    return ToolError::io(written.error().message());
  return {};
}

}  // namespace zav::tools
