/*
 * Checks a build request, runs the back end's steps through run_build_step, and turns the results
 * into a CompileOutcome, a FlashReport or JSON. compile_sketch checks the board, then the tool,
 * then the sketch before compiling, so the first refusal is the one reported. flash_sketch runs
 * compile_for_upload and then upload with one target. Default board and port come from the
 * configuration snapshot.
 */
#include "tools/build/build.h"

#include "base/utf8.h"
#include "tools/boards/board_text.h"
#include "tools/build/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

ToolResult<void> board_problem(const std::string& board) {
  // An empty board is reported as missing before its text is checked.
  if (board.empty()) return ToolError::missing_board();
  if (auto checked = check_board_text(board); !checked) return ToolError::message(checked.error().message());
  return {};
}

// A path in JSON: its text, with U+FFFD for bytes that are not UTF-8.
nlohmann::json path_json(const ArtefactMap& artefacts, const char* key) {
  auto it = artefacts.find(key);
  if (it == artefacts.end()) return nullptr;
  // An absent kind gives JSON null.
  return path_text(it->second);
}

}  // namespace

ToolResult<CompileOutcome> compile_sketch(const BuildBackend& backend, const std::string& board,
                                          const std::optional<std::string>& code, const std::optional<fs::path>& sketch,
                                          const BuildProgress& progress, const SleepFn& sleep) {
  if (auto problem = board_problem(board); !problem) return std::move(problem).error();
  if (!backend.tool_installed())
    return ToolError::build_tool_missing(backend.kind(), MissingToolFound::before_compile);
  auto folder = backend.resolve_sketch(code, sketch);
  if (!folder) return std::move(folder).error();
  // A compile target carries an empty port.
  auto run = run_build_step(backend, BuildStep::compile, RunMode::captured, {*folder, board, ""}, progress, sleep);
  if (!run) return std::move(run).error();
  CompileOutcome outcome{board, run->output, {}, run->code == 0};
  // Artefacts are collected only after exit code 0, so a failed compile keeps the map empty.
  if (outcome.ok) outcome.artefacts = backend.artefacts(*folder, board);
  return outcome;
}

ToolResult<FlashReport> flash_sketch(const BuildBackend& backend, const BuildTarget& target, RunMode mode,
                                     const BuildProgress& progress, const SleepFn& sleep) {
  if (auto checked = check_board_text(target.board); !checked) return ToolError::message(checked.error().message());
  FlashReport report;
  for (BuildStep step : {BuildStep::compile_for_upload, BuildStep::upload}) {
    // Called before each step, so after an error the last step announced is the one that failed.
    if (progress.started) progress.started(step);
    auto run = run_build_step(backend, step, mode, target, progress, sleep);
    if (!run) return std::move(run).error();
    if (step == BuildStep::upload) {
      report.upload = std::move(run).value();
    } else {
      report.compile = std::move(run).value();
      // A failed compile ends the loop: upload stays empty, ok() is false, and the report is still
      // returned rather than an error.
      if (report.compile.code != 0) break;
    }
  }
  return report;
}

std::string resolve_build_target(const ConfigSnapshot& snapshot) {
  return build_backend_for(snapshot.backend).default_board(snapshot.config);
}

FlashTarget resolve_flash_target(const ConfigSnapshot& snapshot, std::optional<std::string> board,
                                 std::optional<std::string> port) {
  FlashTarget target;
  // A board given as an empty string is kept; only a missing one falls back to the configured
  // board.
  target.board = board ? std::move(*board) : resolve_build_target(snapshot);
  target.port = port ? std::move(*port) : snapshot.config.default_device.port.value_or("");
  return target;
}

ToolResult<void> check_backend_tool(const BuildBackend& backend) {
  if (!backend.tool_installed()) return ToolError::build_tool_missing(backend.kind(), MissingToolFound::before_flash);
  return {};
}

nlohmann::json compile_result_json(const CompileOutcome& outcome) {
  nlohmann::json artefacts = nlohmann::json::object();
  for (const auto& [key, path] : outcome.artefacts) artefacts[key] = path_text(path);
  nlohmann::json errors = nlohmann::json::array();
  // Each line is made UTF-8 with U+FFFD for bytes that are not.
  for (const std::string& line : error_lines(outcome.output)) errors.push_back(to_utf8_lossy(line));
  nlohmann::json image = nullptr;
  if (auto found = image_artefact(outcome.artefacts)) image = path_text(*found);
  // nlohmann::json keeps object keys sorted, so the output order is ascending whatever the order
  // written here.
  return nlohmann::json{
      {"artifacts", artefacts},
      {"elf", path_json(outcome.artefacts, "elf")},
      {"errors", errors},
      {"fqbn", to_utf8_lossy(outcome.fqbn)},
      {"image", image},
      {"ok", outcome.ok},
      {"output", to_utf8_lossy(outcome.output)},
  };
}

}  // namespace zav::tools
