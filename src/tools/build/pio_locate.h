#pragma once
// Finding PlatformIO and Python. Nothing is cached: every call looks again, so a
// tool installed in the meantime is found at the next build.

#include <optional>
#include <string>
#include <vector>

#include "tools/run/runner.h"

namespace zav::tools {

// How PlatformIO is started: one element (a `pio` or `platformio` executable)
// or three (a Python interpreter, "-m", "platformio"). A run's own arguments
// follow these.
using PioCommand = std::vector<std::string>;

// "python" on PATH, else "python3".
std::optional<std::string> find_python();

// PlatformIO: "pio", then "platformio" on PATH; then pio or platformio in the
// Python environment that PlatformIO's installer makes under the profile
// folder; then Python with "-m platformio" when that answers "--version".
std::optional<PioCommand> find_pio(uint64_t probe_limit_secs = NO_TIME_LIMIT);

// Installs PlatformIO with pip ("python -m pip install --upgrade platformio",
// its input empty so that it never waits at a prompt). The error is not_found
// when there is no Python, else pip's standard error (or why it could not run).
Status pip_install_platformio();

// PlatformIO's own "--version" text, trimmed; nothing when PlatformIO is
// missing or does not answer with exit code 0.
// `time_limit_secs` bounds each run of PlatformIO or Python.
std::optional<std::string> pio_version(uint64_t time_limit_secs = NO_TIME_LIMIT);

}  // namespace zav::tools
