#pragma once
// Sketches that arduino-cli cannot build where they are (source text, or a
// .ino file whose folder has another name) are written into a folder of their
// own in the private temporary folder, the main file named after that folder.

#include <filesystem>
#include <optional>
#include <string>

#include "tools/run/runner.h"

namespace zav::tools {

// `code` written as "<folder name>.ino" into `folder` (default: zav_sketch in
// the private temporary folder). Other files already there stay.
ToolResult<std::filesystem::path> write_temp_sketch(const std::string& code,
                                                    const std::optional<std::filesystem::path>& folder = std::nullopt);

// The text of the sketch file `file` written as the temporary sketch
// "zav_sketch_<file stem>", its main file "zav_sketch_<file stem>.ino".
ToolResult<std::filesystem::path> copy_to_temp_sketch(const std::filesystem::path& file);

}  // namespace zav::tools
