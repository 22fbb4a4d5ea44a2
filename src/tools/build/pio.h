#pragma once
// PlatformIO's command lines, the repair of a broken platform package between
// attempts, and the firmware files of a finished build.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/build/artefact_map.h"
#include "tools/build/pio_locate.h"
#include "tools/run/runner.h"

namespace zav::tools {

// "-e zav" for the generated project; nothing for a user's own project.
std::vector<std::string> pio_env_args(const std::filesystem::path& folder);
std::vector<std::string> pio_build_args(const PioCommand& pio, const std::filesystem::path& folder);
// "--upload-port" only when `port` is not empty.
std::vector<std::string> pio_upload_args(const PioCommand& pio, const std::filesystem::path& folder,
                                         const std::string& port);

// When `failure_text` names a broken PlatformIO package, uninstalls the board's
// platform so that the next attempt installs it afresh, after telling `notice`.
void repair_pio_package(const std::string& failure_text, const std::string& board, const NoticeSink& notice);

// The firmware files of the project's build folder (possibly none).
ArtefactMap find_build_artefacts(const std::filesystem::path& folder);

}  // namespace zav::tools
