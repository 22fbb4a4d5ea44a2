#pragma once
// The back-end-neutral front of building, shared by the compile and flash
// commands and the MCP compile and flash tools: which back end builds, which
// board a build targets, how a sketch (source text, a .ino file or a folder)
// becomes a folder to build, the artefacts of a build and its JSON report.
// Nothing here prints.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/artifact_map.h"
#include "tools/retry.h"
#include "tools/runner.h"

namespace zav::tools {

// A compile that ran, successful or not.
struct CompileOutcome {
  std::string fqbn;        // the board text as the caller passed it
  std::string output;      // the tool's combined output
  ArtifactMap artifacts;   // empty after a failed compile
  bool ok = false;         // the tool ended with exit code 0
};

inline constexpr const char* MISSING_BOARD_TEXT =
    "Missing board (FQBN or PlatformIO board id) — pass board=/--board or run `zav init`";

// Compiles through the active back end. Errors are what kept the compile from
// running (no or unusable board, tool missing, unusable sketch, folders); a
// compile that ran and failed is an outcome with `ok` false.
ToolResult<CompileOutcome> compile_sketch(const std::string& board, const std::optional<std::string>& code,
                                          const std::optional<std::filesystem::path>& sketch,
                                          const SleepFn& sleep = sleep_seconds);

// Compiles and uploads the resolved sketch folder: "OK: flash complete" with
// the tool outputs, or an "ERROR: " text.
std::string flash_sketch(const std::filesystem::path& folder, const std::string& board, const std::string& port,
                         const SleepFn& sleep = sleep_seconds);

// The board to build for when the caller names none; empty when none is configured.
std::string resolve_build_target();

// The folder to build: the PlatformIO project, or a folder arduino-cli accepts.
ToolResult<std::filesystem::path> resolve_sketch_path(const std::optional<std::string>& code,
                                                      const std::optional<std::filesystem::path>& sketch);

// `code` written as "<folder name>.ino" into `folder` (default: zav_sketch in
// the private temporary folder).
ToolResult<std::filesystem::path> write_temp_sketch(const std::string& code,
                                                    const std::optional<std::filesystem::path>& folder = std::nullopt);

// The artefacts of a finished build of `folder` for `board`; never fails.
ArtifactMap collect_build_artifacts(const std::filesystem::path& folder, const std::string& board);

// The active back end's tool is installed, or a `Message` error saying which is missing.
std::optional<ToolError> check_backend_tool();

// {"artifacts","elf","errors","fqbn","image","ok","output"}, keys in ascending order.
nlohmann::json compile_result_json(const CompileOutcome& outcome);

}  // namespace zav::tools
