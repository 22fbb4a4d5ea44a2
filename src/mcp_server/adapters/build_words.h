#pragma once
// The texts of a build's errors, shared by the compile and flash commands and
// the MCP compile and flash tools.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/build/c_sdk.h"
#include "tools/run/runner.h"

namespace zav::mcp {

inline constexpr const char* kMissingBoardText =
    "Missing board (FQBN or PlatformIO board id) — pass board=/--board or run `zav init`";
// Where arduino-cli is installed from, named when it vanished between the check and a step.
inline constexpr const char* kArduinoCliInstallPage = "https://arduino.github.io/arduino-cli/latest/installation/";

// A missing board or build tool phrased here; the runner's own errors as the runner writes them.
std::string build_error_text(const tools::ToolError& error);

// "local zav-sdk-c at {} has edits newer than the synced Arduino library — run `python {}` before flashing".
std::string stale_c_sdk_text(const tools::StaleCheckout& stale);
// The text above for the checkout `tools::stale_c_sdk_checkout` finds, or none.
std::optional<std::string> stale_c_sdk_warning(uint64_t time_limit_secs = tools::NO_TIME_LIMIT);

}  // namespace zav::mcp
