/*
 * Builds the text and paths of arduino-cli runs from a sketch folder and an FQBN board string: the
 * build property, the per-board build folder and ELF path, and the argument vectors of compile and
 * upload. Each argument list begins with the executable text and ends with the sketch folder, and
 * every path goes through the UTF-8 check below before it becomes an argument.
 */
#include "tools/build/arduino_cli.h"

#include <algorithm>

#include "base/utf8.h"
#include "tools/build/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::string arduino_build_property(const std::string& board) {
  // The board text becomes the value of the ZAV_FQBN_TOKEN macro in the C++ compiles of the build.
  return "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN=" + board;
}

fs::path arduino_build_dir(const fs::path& sketch, const std::string& board) {
  std::string folder = board;
  // Example: "esp32:esp32:esp32" gives the folder "esp32.esp32.esp32", so each board keeps its own
  // build folder and no colon appears in its name.
  std::replace(folder.begin(), folder.end(), ':', '.');
  return sketch / "build" / folder;
}

fs::path arduino_elf_path(const fs::path& sketch, const std::string& board) {
  // When final_name gives nothing, the file name is just ".ino.elf".
  return arduino_build_dir(sketch, board) / (final_name(sketch).value_or("") + ".ino.elf");
}

std::string arduino_cli_text(const fs::path& exe) {
  return is_valid_utf8(exe.string()) ? exe.string() : "arduino-cli";
}

std::string arduino_folder_text(const fs::path& folder) {
  // The empty string then stands in the argument list where the folder would be.
  return is_valid_utf8(folder.string()) ? folder.string() : "";
}

std::vector<std::string> arduino_compile_args(const std::string& exe, const std::string& board, const fs::path& build,
                                              const fs::path& sketch) {
  return {exe, "compile", "--fqbn", board, "--build-property", arduino_build_property(board),
          "--build-path", arduino_folder_text(build), arduino_folder_text(sketch)};
}

std::vector<std::string> arduino_compile_to_output_args(const std::string& exe, const std::string& board,
                                                        const fs::path& build, const fs::path& sketch) {
  return {exe, "compile", "--fqbn", board, "--build-property", arduino_build_property(board),
          "--output-dir", arduino_folder_text(build), arduino_folder_text(sketch)};
}

std::vector<std::string> arduino_upload_args(const std::string& exe, const std::string& board, const std::string& port,
                                             const fs::path& sketch) {
  return {exe, "upload", "--fqbn", board, "--port", port, arduino_folder_text(sketch)};
}

std::vector<std::string> arduino_streamed_upload_args(const std::string& exe, const std::string& board,
                                                      const std::string& port, const fs::path& build,
                                                      const fs::path& sketch) {
  // Unlike the plain upload, this names the build folder with --input-dir, the folder the streamed
  // compile wrote to with --output-dir.
  return {exe, "upload", "--fqbn", board, "--port", port, "--input-dir", arduino_folder_text(build),
          arduino_folder_text(sketch)};
}

}  // namespace zav::tools
