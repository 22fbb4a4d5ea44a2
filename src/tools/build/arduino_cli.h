#pragma once
// arduino-cli's build folder of a sketch and board, and the exact argument
// lists of its runs.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/run/runner.h"

namespace zav::tools {

// "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN={board}".
std::string arduino_build_property(const std::string& board);
// <sketch>/build/<board with ':' as '.'>.
std::filesystem::path arduino_build_dir(const std::filesystem::path& sketch, const std::string& board);
// <build folder>/<sketch folder name>.ino.elf
std::filesystem::path arduino_elf_path(const std::filesystem::path& sketch, const std::string& board);

// The executable as text; "arduino-cli" when its path is not UTF-8.
std::string arduino_cli_text(const std::filesystem::path& exe);
// A folder as text; empty when its path is not UTF-8.
std::string arduino_folder_text(const std::filesystem::path& folder);

std::vector<std::string> arduino_compile_args(const std::string& exe, const std::string& board,
                                              const std::filesystem::path& build, const std::filesystem::path& sketch);
// Also the streamed compile of the flash command.
std::vector<std::string> arduino_compile_to_output_args(const std::string& exe, const std::string& board,
                                                        const std::filesystem::path& build,
                                                        const std::filesystem::path& sketch);
std::vector<std::string> arduino_upload_args(const std::string& exe, const std::string& board, const std::string& port,
                                             const std::filesystem::path& sketch);
std::vector<std::string> arduino_streamed_upload_args(const std::string& exe, const std::string& board,
                                                      const std::string& port, const std::filesystem::path& build,
                                                      const std::filesystem::path& sketch);

}  // namespace zav::tools
