// The temporary sketch folders of arduino-cli builds.
#include "tools/build/temp_sketch.h"

#include "base/utf8.h"
#include "tools/build/sketch_files.h"
#include "tools/build/work_folders.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

ToolResult<fs::path> temp_folder(std::string_view name) {
  auto folder = temp_work_folder(name);
  // The folder error is turned into a message tool error.
  if (!folder) return ToolError::message(folder.error().message());
  return *folder;
}

}  // namespace

ToolResult<fs::path> write_temp_sketch(const std::string& code, const std::optional<fs::path>& folder) {
  fs::path target;
  if (folder) {
    // A caller's folder is used as given; files already in it stay.
    target = *folder;
  } else {
    auto base = temp_folder(kSketchFolderName);
    if (!base) return std::move(base).error();
    target = *base;
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return io_error(ec);
  // The main file takes the folder's last component: folder "Blink" gets "Blink.ino"; a folder
  // without a usable name gets ".ino".
  auto written = write_text_file(target / (final_name(target).value_or("") + ".ino"), code);
  if (!written) return std::move(written).error();
  return target;
}

ToolResult<fs::path> copy_to_temp_sketch(const fs::path& file) {
  std::string stem = file.stem().string();
  // A stem that is not UTF-8 is dropped, giving the folder "zav_sketch_".
  if (!is_valid_utf8(stem)) stem.clear();
  std::string name = std::string(kSketchFolderName) + "_" + stem;
  auto base = temp_folder(name);
  if (!base) return std::move(base).error();
  const fs::path& folder = *base;
  // The file is read before the folder is created, so an unreadable file leaves no new folder
  // behind.
  auto text = read_text_file(file);
  if (!text) return std::move(text).error();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  // arduino-cli builds a folder only when its main file bears the folder's name.
  auto written = write_text_file(folder / (name + ".ino"), *text);
  if (!written) return std::move(written).error();
  return folder;
}

}  // namespace zav::tools
