#pragma once
// Locating the build tools. Defined by the PlatformIO and arduino-cli back ends.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zav::tools {

// "python" on PATH, else "python3".
std::optional<std::string> find_python();
// How PlatformIO is invoked: its program, or Python with "-m", "platformio".
std::optional<std::vector<std::string>> find_pio();
// `pio --version`, trimmed; none when PlatformIO is missing or does not answer.
std::optional<std::string> pio_version();
// arduino-cli on PATH, else in its install folder.
std::optional<std::filesystem::path> find_arduino_cli();

}  // namespace zav::tools
