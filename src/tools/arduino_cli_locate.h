#pragma once
// Finding arduino-cli and esptool. Nothing is cached: every call looks again.

#include <filesystem>
#include <optional>
#include <string>

namespace zav::tools {

// Where the program installs its own copy of arduino-cli: "Programs/arduino-cli/
// arduino-cli" under the local application data folder. Nothing when that
// folder is unknown (a relative place would mean the working directory).
std::optional<std::filesystem::path> arduino_cli_install_path();

// arduino-cli on PATH, else the program's own installed copy.
std::optional<std::filesystem::path> find_arduino_cli();

// esptool's version text ("esptool.py", then "esptool" on PATH, run with
// "version"; else Python with "-m esptool version"); nothing when none answers.
std::optional<std::string> find_esptool();

}  // namespace zav::tools
