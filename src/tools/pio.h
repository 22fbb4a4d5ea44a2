#pragma once
// PlatformIO as a build back end: its command lines, the captured compile and
// flash with retries, the single streamed steps of the flash command, the
// repair of a broken platform package between attempts, and the firmware files
// of a finished build.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/artifact_map.h"
#include "tools/pio_locate.h"
#include "tools/retry.h"
#include "tools/runner.h"

namespace zav::tools {

// "-e zav" for the generated project; nothing for a user's own project.
std::vector<std::string> pio_env_args(const std::filesystem::path& folder);
std::vector<std::string> pio_build_args(const PioCommand& pio, const std::filesystem::path& folder);
// "--upload-port" only when `port` is not empty.
std::vector<std::string> pio_upload_args(const PioCommand& pio, const std::filesystem::path& folder,
                                         const std::string& port);

// Writes platformio.ini, then compiles with retries (600 s per attempt, pauses
// 1 s and 3 s). A failed compile is an output with its exit code, not an error.
ToolResult<ToolOutput> pio_compile(const std::filesystem::path& folder, const std::string& board,
                                   const SleepFn& sleep = sleep_seconds);

// Compile, then upload (180 s per attempt, pauses 2 s and 4 s): "OK: flash
// complete" with the outputs, or an "ERROR: " text.
std::string pio_flash(const std::filesystem::path& folder, const std::string& board, const std::string& port,
                      const SleepFn& sleep = sleep_seconds);

// One streamed attempt prepared: platformio.ini written, the argument list given back.
ToolResult<std::vector<std::string>> pio_compile_once(const std::filesystem::path& folder, const std::string& board);
ToolResult<std::vector<std::string>> pio_upload_once(const std::filesystem::path& folder, const std::string& board,
                                                     const std::string& port);

// Where the repair notice goes; standard error unless a caller says otherwise.
using NoticeSink = std::function<void(const std::string& line)>;
void notice_to_stderr(const std::string& line);

// When `failure_text` names a broken PlatformIO package, uninstalls the board's
// platform so that the next attempt installs it afresh. Reports nothing back.
void repair_pio_package(const std::string& failure_text, const std::string& board,
                        const NoticeSink& notice = notice_to_stderr);
// The repair as a hook that acts only while PlatformIO is the active back end.
TransientHook repair_pio_if_platformio(std::string board);

// The firmware files of the project's build folder (possibly none).
ArtifactMap find_build_artifacts(const std::filesystem::path& folder);

}  // namespace zav::tools
