/*
 * Turns source text, a sketch file or a sketch folder into a PlatformIO project under the
 * generated area, and writes its platformio.ini. generate_pio_project settles every refusal first,
 * then writes src/main.cpp or copies the sketch's sources into src, gives the chosen main file an
 * Arduino include, and adds the C SDK library when a source mentions zav.h. write_platformio_ini
 * builds its library list from the same joined sources that collect_project_sources reads.
 * is_generated_pio_project decides whether an existing platformio.ini may be replaced.
 */
#include "tools/build/pio_project.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/utf8.h"
#include "tools/boards/board_text.h"
#include "tools/build/c_sdk.h"
#include "tools/boards/boards.h"
#include "tools/build/sketch_files.h"
#include "tools/build/work_folders.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  // Taking unsigned char keeps std::tolower's argument in range for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Source files directly in `folder`, in path order; nothing when it cannot be listed.
std::vector<fs::path> source_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && has_source_extension(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The project folder's name: the sketch file's stem or the sketch folder's
// name; "sketch" without a usable name. A name made of dots only would climb
// out of the generated area, so it counts as unusable.
std::string project_name(const std::optional<fs::path>& sketch, bool sketch_is_file) {
  if (!sketch) return "sketch";
  std::optional<std::string> name = final_name(*sketch);
  if (name && sketch_is_file) name = fs::path(*name).stem().string();
  // Example: a path ending in ".." has no final name, and "..." is all dots, so both fall back to
  // "sketch".
  if (!name || name->empty() || !is_valid_utf8(*name) || name->find_first_not_of('.') == std::string::npos)
    return "sketch";
  return *name;
}

// The program's C SDK library, installed into a project whose sources use it.
// A failed download leaves the project without it; the build then says what is missing.
void install_c_sdk_into(const fs::path& target) { (void)download_c_sdk(target); }

}  // namespace

bool has_source_extension(const fs::path& file) {
  std::string name = file.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  static const std::array<std::string_view, 9> kExtensions{"h", "c", "cc", "hh", "ino", "pde", "cpp", "cxx", "hpp"};
  // The extension is lowercased before the lookup, so ".INO" and ".Cpp" match too; a leading dot
  // alone (".cpp") was refused above as having no stem.
  std::string ext = lower(name.substr(dot + 1));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool is_cpp_source_file(std::string_view file_name) {
  std::string name = lower(std::string(file_name));
  // Unlike has_source_extension, headers and .ino/.pde files do not count here.
  return name.ends_with(".cpp") || name.ends_with(".cc") || name.ends_with(".cxx") || name.ends_with(".c");
}

std::string ensure_arduino_include(const std::string& text) {
  if (text.find("Arduino.h") != std::string::npos) return text;
  return "#include <Arduino.h>\n" + text;
}

std::string collect_project_sources(const fs::path& folder) {
  std::string joined;
  bool first = true;
  for (const fs::path& file : source_files_in(folder / "src")) {
    auto text = read_text_file(file);
    // A skipped file adds no blank line, because the separator goes only between kept texts.
    if (!text) continue;
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  return joined;
}

std::string platformio_ini_text(const std::string& board, const std::string& sources) {
  std::vector<std::string> lines{std::string("[env:") + PIO_ENV_NAME + "]"};
  if (auto platform = pio_platform_for_board(board)) lines.push_back("platform = " + *platform);
  lines.push_back("board = " + board);
  lines.push_back("framework = arduino");
  lines.push_back("monitor_speed = 115200");
  // The board text goes into the macro unquoted; write_platformio_ini checks it with
  // check_board_text before calling this.
  lines.push_back("build_flags = -DZAV_FQBN_TOKEN=" + board);
  std::vector<std::string> libraries;
  for (const PioLibrary& row : PIO_LIBRARY_TABLE)
    if (sources.find(row.needle) != std::string::npos) libraries.push_back("    " + std::string(row.identifier));
  if (!libraries.empty()) {
    lines.push_back("lib_deps =");
    lines.insert(lines.end(), libraries.begin(), libraries.end());
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Result<fs::path> generated_pio_area() { return temp_work_folder(kPioAreaName); }

namespace {

bool has_prefix(const fs::path& area, const fs::path& folder) {
  auto f = folder.begin();
  for (const fs::path& part : area) {
    // Whole components are compared, so "zav_pio2" is not inside "zav_pio", and a folder shorter
    // than the area fails.
    if (f == folder.end() || *f != part) return false;
    ++f;
  }
  return true;
}

}  // namespace

bool is_generated_pio_project(const fs::path& folder) {
  auto area = generated_pio_area();
  if (!area) return false;
  // The textual check needs no filesystem access; the canonical comparison then resolves links and
  // ".." steps, but only when both paths exist.
  if (has_prefix(*area, folder)) return true;
  std::error_code ec1, ec2;
  fs::path canonical_area = fs::canonical(*area, ec1);
  fs::path canonical_folder = fs::canonical(folder, ec2);
  if (ec1 || ec2) return false;
  return has_prefix(canonical_area, canonical_folder);
}

ToolResult<fs::path> write_platformio_ini(const fs::path& folder, const std::string& board) {
  if (auto checked = check_board_text(board); !checked) return ToolError::message(checked.error().message());
  fs::path file = folder / "platformio.ini";
  std::error_code ec;
  // A user's existing platformio.ini, even a dangling link, is kept; a generated project's file is
  // always rewritten for the board given.
  if (!is_generated_pio_project(folder) && fs::exists(fs::symlink_status(file, ec))) return file;
  auto written = write_text_file(file, platformio_ini_text(board, collect_project_sources(folder)));
  if (!written) return std::move(written).error();
  return file;
}

ToolResult<fs::path> generate_pio_project(const std::optional<std::string>& code,
                                          const std::optional<fs::path>& sketch) {
  std::error_code ec;
  // A folder that already holds platformio.ini is used in place: nothing is generated, copied or
  // installed.
  if (sketch && fs::is_directory(*sketch, ec) && fs::exists(fs::symlink_status(*sketch / "platformio.ini", ec)))
    return *sketch;

  bool sketch_is_dir = sketch && fs::is_directory(*sketch, ec);
  bool sketch_is_file = sketch && !sketch_is_dir && fs::is_regular_file(*sketch, ec);

  // Everything that can refuse the input is settled before the project folder
  // is touched, so that a refused sketch leaves nothing behind.
  std::optional<std::string> main_text = code;
  std::vector<fs::path> copies;
  // Given code wins over the sketch path, which then only names the project folder.
  if (!main_text) {
    if (!sketch) return ToolError::message("provide either code or a .ino/.cpp file / sketch folder");
    if (sketch_is_dir) {
      copies = source_files_in(*sketch);
      // Top-level files come before those in src; a name present in both is copied twice, the src
      // copy overwriting the other.
      std::vector<fs::path> nested = source_files_in(*sketch / "src");
      copies.insert(copies.end(), nested.begin(), nested.end());
      if (copies.empty()) return ToolError::message("No .ino/.cpp source found in " + path_text(*sketch));
    } else if (sketch_is_file) {
      auto text = read_text_file(*sketch);
      if (!text) return std::move(text).error();
      main_text = std::move(text).value();
    } else {
      return ToolError::message("Not a sketch file: " + path_text(*sketch));
    }
  }

  auto area = generated_pio_area();
  if (!area) return ToolError::message(area.error().message());
  fs::path project = *area / project_name(sketch, sketch_is_file);
  fs::path src = project / "src";

  if (main_text) {
    fs::create_directories(src, ec);
    if (ec) return io_error(ec);
    auto written = write_text_file(src / "main.cpp", ensure_arduino_include(*main_text));
    if (!written) return std::move(written).error();
  } else {
    // Sources of an earlier sketch of the same name go first.
    for (const fs::path& stale : source_files_in(src)) fs::remove(stale, ec);
    fs::create_directories(src, ec);
    if (ec) return io_error(ec);
    std::vector<std::string> recorded;
    for (const fs::path& file : copies) {
      std::string name = file.filename().string();
      fs::copy_file(file, src / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return io_error(ec);
      if (std::find(recorded.begin(), recorded.end(), name) == recorded.end()) recorded.push_back(name);
    }
    bool has_sketch = std::any_of(recorded.begin(), recorded.end(), [](const std::string& name) {
      std::string l = lower(name);
      return l.ends_with(".ino") || l.ends_with(".pde");
    });
    // Without an .ino or .pde file, one C or C++ source gets the Arduino include: the sketch-named
    // .cpp, else main.cpp, else the first recorded. Example: folder "Blink" holding a.cpp and
    // main.cpp picks main.cpp.
    if (!has_sketch) {
      std::vector<std::string> cpp;
      std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(cpp),
                   [](const std::string& name) { return is_cpp_source_file(name); });
      if (!cpp.empty()) {
        std::string own = final_name(*sketch).value_or("") + ".cpp";
        std::string main_file = cpp.front();
        if (std::find(cpp.begin(), cpp.end(), own) != cpp.end())
          main_file = own;
        else if (std::find(cpp.begin(), cpp.end(), "main.cpp") != cpp.end())
          main_file = "main.cpp";
        auto text = read_text_file(src / main_file);
        // A main file that cannot be read as UTF-8 text is left as copied rather than failing the
        // project.
        if (text) {
          auto written = write_text_file(src / main_file, ensure_arduino_include(*text));
          if (!written) return std::move(written).error();
        }
      }
    }
  }

  fs::path sdk_library = project / "lib" / "zav";
  // The SDK is fetched only when a source mentions zav.h and lib/zav has no library.properties
  // yet, so later generations reuse it.
  if (collect_project_sources(project).find("zav.h") != std::string::npos &&
      !fs::exists(fs::symlink_status(sdk_library / "library.properties", ec)))
    install_c_sdk_into(sdk_library);
  return project;
}

}  // namespace zav::tools
