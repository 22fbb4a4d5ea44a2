#pragma once
// Where the Arduino tools keep sketches and libraries when nobody configured
// it: "Arduino" in the home folder on Linux.

#include <filesystem>

namespace zav::platform {

// Relative to the working directory when no home folder is known.
std::filesystem::path default_arduino_sketchbook_dir();

}  // namespace zav::platform
