#pragma once
// arduino-cli as a build tool: checking that an executable answers, running it
// on the console, and preparing it for ESP32 boards with the program's C SDK.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/run/progress.h"

namespace zav::tools {

// True when `arduino-cli version` starts and exits with code 0.
bool arduino_cli_version(const std::filesystem::path& executable);

// Runs the arduino-cli that `find_arduino_cli` locates, on the console's own
// streams; true when it was found, ran and exited with code 0.
bool run_arduino_cli(const std::vector<std::string>& args);

// Installs arduino-cli when none is found, then the ESP32 core, PubSubClient
// and the C SDK library; the arduino-cli install reports to `progress`.
Status setup_arduino_toolchain(const ProgressSink& progress);

}  // namespace zav::tools
