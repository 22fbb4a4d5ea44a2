#pragma once
// Installing arduino-cli from its maker's download server into the user's
// local application data folder, checked against the published checksum before
// anything is unpacked, and putting its folder on the user's PATH. Progress
// lines go to the sink the caller gives.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "tools/run/progress.h"

namespace zav::tools {

// ZAV_ARDUINO_CLI_BASE_URL when set and not blank, else the built-in server.
std::string arduino_cli_download_base();
// "{base}/arduino-cli/arduino-cli_latest" and this system's release suffix.
std::string arduino_cli_download_url(const std::string& base);
// The checksum list published beside the latest release.
std::string arduino_cli_checksums_url(const std::string& base);

// Gives the path of the installed executable. With `force` false an executable
// already in the install folder is kept.
Result<std::filesystem::path> install_arduino_cli(bool force, const ProgressSink& progress);

// Adds the folder to the user's persistent PATH (one progress line) and to this
// process's PATH. `store` is where the user PATH is kept; none skips that half.
void add_to_user_path(const std::filesystem::path& folder, const ProgressSink& progress);
void add_to_user_path(const std::filesystem::path& folder, const ProgressSink& progress,
                      const std::optional<std::filesystem::path>& store);

}  // namespace zav::tools
