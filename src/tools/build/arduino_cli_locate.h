#pragma once
// Finding arduino-cli and esptool. Nothing is cached: every call looks again.

#include <filesystem>
#include <optional>
#include <string>

#include "tools/run/runner.h"

namespace zav::tools {

// Where the program installs its own copy of arduino-cli: "Programs/arduino-cli/
// arduino-cli" under the local application data folder. Nothing when that
// folder is unknown (a relative place would mean the working directory).
std::optional<std::filesystem::path> arduino_cli_install_path();

// arduino-cli on PATH, else the program's own installed copy.
std::optional<std::filesystem::path> find_arduino_cli();

// esptool's version text ("esptool.py", then "esptool" on PATH, run with
// "version"; else Python with "-m esptool version"); nothing when none answers.
// `time_limit_secs` bounds each run.
std::optional<std::string> find_esptool(uint64_t time_limit_secs = NO_TIME_LIMIT);

// arduino-cli's answer to "version", trimmed, whatever its exit code; nothing
// when arduino-cli is missing, cannot be started or prints only white space.
std::optional<std::string> probe_arduino_cli_version(uint64_t time_limit_secs = NO_TIME_LIMIT);

}  // namespace zav::tools
