#pragma once
// The back-end-neutral front of building, shared by the compile and flash
// commands and the MCP compile and flash tools: which board and port a build
// targets, the compile with its report, and the compile-and-upload. The back
// end is the one the caller's configuration snapshot chose. Nothing here
// prints; progress goes to the sink the caller gives.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config_snapshot.h"
#include "tools/build/artefact_map.h"
#include "tools/build/build_backend.h"
#include "tools/build/build_steps.h"
#include "tools/build/temp_sketch.h"

namespace zav::tools {

// A compile that ran, successful or not.
struct CompileOutcome {
  std::string fqbn;        // the board text as the caller passed it
  std::string output;      // the tool's combined output
  ArtefactMap artefacts;   // empty after a failed compile
  bool ok = false;         // the tool ended with exit code 0
};

// Compiles through `backend`, captured. Errors are what kept the compile from
// running (no or unusable board, tool missing, unusable sketch, folders); a
// compile that ran and failed is an outcome with `ok` false.
ToolResult<CompileOutcome> compile_sketch(const BuildBackend& backend, const std::string& board,
                                          const std::optional<std::string>& code,
                                          const std::optional<std::filesystem::path>& sketch,
                                          const BuildProgress& progress = {}, const SleepFn& sleep = sleep_seconds);

// A compile-and-upload: the compile's last run, and the upload's when the
// compile succeeded.
struct FlashReport {
  StepRun compile;
  std::optional<StepRun> upload;
  bool ok() const { return compile.code == 0 && upload && upload->code == 0; }
};

// Compiles `target.folder` for upload, then uploads it, each step run as
// `mode` says. The error is a refused board or a step that could not be prepared
// or started; `progress.started` says which step that was.
ToolResult<FlashReport> flash_sketch(const BuildBackend& backend, const BuildTarget& target, RunMode mode,
                                     const BuildProgress& progress = {}, const SleepFn& sleep = sleep_seconds);

// The board to build for when the caller names none; empty when none is configured.
std::string resolve_build_target(const ConfigSnapshot& snapshot);

// The board and port of a flash: the caller's, else the configured ones (either may be empty).
struct FlashTarget {
  std::string board;
  std::string port;
};
FlashTarget resolve_flash_target(const ConfigSnapshot& snapshot, std::optional<std::string> board,
                                 std::optional<std::string> port);

// The back end's tool is installed, or the error that it is missing.
ToolResult<void> check_backend_tool(const BuildBackend& backend);

// {"artifacts","elf","errors","fqbn","image","ok","output"}, keys in ascending order.
nlohmann::json compile_result_json(const CompileOutcome& outcome);

}  // namespace zav::tools
