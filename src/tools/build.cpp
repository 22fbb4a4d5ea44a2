/*
 * Compiles and flashes a sketch through the back end that build_backend() names: "platformio", or
 * arduino-cli for any other value. It also turns a compile into a JSON report. compile_sketch and
 * flash_sketch check the board text first and then hand off to back-end helpers. A compile that
 * ran and failed comes back as an outcome, not an error. resolve_sketch_path turns source text, a
 * .ino file or a folder into the folder that gets built, and artefacts are looked up only after a
 * successful compile.
 */
#include "tools/build.h"

#include "config/config.h"
#include "base/utf8.h"
#include "tools/arduino_cli.h"
#include "tools/arduino_cli_locate.h"
#include "tools/board_text.h"
#include "tools/boards.h"
#include "tools/pio.h"
#include "tools/pio_locate.h"
#include "tools/pio_project.h"
#include "tools/sketch_files.h"
#include "tools/work_folders.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// An empty board gets the setup hint rather than whatever check_board_text would say about it; any
// other refusal becomes a plain message error.
std::optional<ToolError> board_problem(const std::string& board) {
  if (board.empty()) return ToolError::message(MISSING_BOARD_TEXT);
  if (auto refusal = check_board_text(board)) return ToolError::message(*refusal);
  return std::nullopt;
}

// The work-folder error is re-wrapped as a message error that keeps only its text, so it fits
// ToolResult.
ToolResult<fs::path> temp_folder(std::string_view name) {
  auto folder = temp_work_folder(name);
  if (!folder) return ToolError::message(folder.error().message());
  return *folder;
}

// The tool is checked before the project is generated, so a missing pio is reported without any
// sketch handling. A nonzero exit code leaves the outcome's artefacts empty.
ToolResult<CompileOutcome> compile_with_pio(const std::string& board, const std::optional<std::string>& code,
                                            const std::optional<fs::path>& sketch, const SleepFn& sleep) {
  if (!find_pio()) return ToolError::executable_not_found(PIO_NOT_FOUND);
  auto project = generate_pio_project(code, sketch);
  if (auto* error = std::get_if<ToolError>(&project)) return *error;
  const fs::path& folder = std::get<fs::path>(project);
  auto compiled = pio_compile(folder, board, sleep);
  if (auto* error = std::get_if<ToolError>(&compiled)) return *error;
  const ToolOutput& run = std::get<ToolOutput>(compiled);
  CompileOutcome outcome{board, combine_output(run), {}, run.code == 0};
  if (outcome.ok) outcome.artifacts = find_build_artifacts(folder);
  return outcome;
}

// The sketch folder is resolved first. The build folder is then derived from that folder and the
// board, and it is created before arduino-cli runs; a creation failure returns an io error and the
// compile never starts.
ToolResult<CompileOutcome> compile_with_arduino_cli(const std::string& board, const std::optional<std::string>& code,
                                                    const std::optional<fs::path>& sketch, const SleepFn& sleep) {
  if (!find_arduino_cli())
    return ToolError::executable_not_found(ARDUINO_CLI_NOT_FOUND);
  auto resolved = resolve_sketch_path(code, sketch);
  if (auto* error = std::get_if<ToolError>(&resolved)) return *error;
  const fs::path& folder = std::get<fs::path>(resolved);
  auto exe = find_arduino_cli();
  if (!exe) return arduino_cli_missing();
  fs::path build = arduino_build_dir(folder, board);
  std::error_code ec;
  fs::create_directories(build, ec);
  if (ec) return io_error(ec);
  ToolOutput run = arduino_compile(arduino_cli_text(*exe), board, build, folder, sleep);
  CompileOutcome outcome{board, combine_output(run), {}, run.code == 0};
  if (outcome.ok) outcome.artifacts = collect_build_artifacts(folder, board);
  return outcome;
}

// A path in JSON: its text, with U+FFFD for bytes that are not UTF-8.
nlohmann::json path_json(const ArtifactMap& artifacts, const char* key) {
  // An absent key gives JSON null, so the "elf" key appears in every report even when no ELF was
  // built.
  auto it = artifacts.find(key);
  if (it == artifacts.end()) return nullptr;
  return path_text(it->second);
}

}  // namespace

// The board is checked before the back end is chosen, so a bad board is reported even when neither
// tool is installed.
ToolResult<CompileOutcome> compile_sketch(const std::string& board, const std::optional<std::string>& code,
                                          const std::optional<fs::path>& sketch, const SleepFn& sleep) {
  if (auto problem = board_problem(board)) return *problem;
  if (build_backend() == "platformio") return compile_with_pio(board, code, sketch, sleep);
  return compile_with_arduino_cli(board, code, sketch, sleep);
}

std::string flash_sketch(const fs::path& folder, const std::string& board, const std::string& port,
                         const SleepFn& sleep) {
  // Failures here are returned as "ERROR: " text rather than as ToolError values, matching the
  // string result of the back-end flash helpers.
  if (auto refusal = check_board_text(board)) return "ERROR: " + *refusal;
  if (build_backend() == "platformio") return pio_flash(folder, board, port, sleep);
  return arduino_flash(folder, board, port, sleep);
}

// For PlatformIO, a non-empty board in the build config wins. Otherwise the default device's FQBN
// is mapped to a PlatformIO board id, and the FQBN itself is returned when no mapping exists; for
// example, an unmapped FQBN "x" comes back as "x".
std::string resolve_build_target() {
  auto device = load_default_device();
  std::optional<std::string> fqbn = device ? device->fqbn : std::nullopt;
  if (build_backend() == "platformio") {
    if (auto build = load_build_config(); build && build->board && !build->board->empty()) return *build->board;
    if (!fqbn || fqbn->empty()) return "";
    return pio_board_for_fqbn(*fqbn).value_or(*fqbn);
  }
  return fqbn.value_or("");
}

ToolResult<fs::path> resolve_sketch_path(const std::optional<std::string>& code,
                                         const std::optional<fs::path>& sketch) {
  if (build_backend() == "platformio") return generate_pio_project(code, sketch);
  // A given sketch takes precedence over code when both are passed. A directory is returned as it
  // is, without checking that it holds a .ino file.
  if (sketch) {
    std::error_code ec;
    if (fs::is_directory(*sketch, ec)) return *sketch;
    // A .ino whose stem equals its folder's name is built in place; for example,
    // /a/blink/blink.ino gives /a/blink. Otherwise the file is copied, so /a/b/blink.ino becomes
    // blink.ino in a temp folder named kSketchFolderName plus "_blink". Two names that are both
    // not UTF-8 are cleared to empty and therefore count as matching.
    if (fs::exists(*sketch, ec) && sketch->extension() == ".ino") {
      std::string stem = sketch->stem().string();
      if (!is_valid_utf8(stem)) stem.clear();
      std::string holder = final_name(sketch->parent_path()).value_or("");
      if (!is_valid_utf8(holder)) holder.clear();
      if (stem == holder) return sketch->parent_path();
      auto base = temp_folder(std::string(kSketchFolderName) + "_" + stem);
      if (auto* error = std::get_if<ToolError>(&base)) return *error;
      const fs::path& folder = std::get<fs::path>(base);
      auto text = read_text_file(*sketch);
      if (auto* error = std::get_if<ToolError>(&text)) return *error;
      fs::create_directories(folder, ec);
      if (ec) return io_error(ec);
      if (auto failed = write_text_file(folder / (stem + ".ino"), std::get<std::string>(text))) return *failed;
      return folder;
    }
    // This is reached both by a path that does not exist and by an existing file that is not a
    // .ino.
    return ToolError::message("Not a sketch file or directory: " + path_text(*sketch));
  }
  if (code) return write_temp_sketch(*code);
  return ToolError::message("provide either code or a .ino file / sketch folder");
}

ToolResult<fs::path> write_temp_sketch(const std::string& code, const std::optional<fs::path>& folder) {
  fs::path target;
  if (folder) {
    target = *folder;
  } else {
    auto base = temp_folder(kSketchFolderName);
    if (auto* error = std::get_if<ToolError>(&base)) return *error;
    target = std::get<fs::path>(base);
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return io_error(ec);
  // The file takes the target folder's own name, so the folder's name and its .ino agree; when
  // final_name yields nothing, the file is named just ".ino".
  if (auto failed = write_text_file(target / (final_name(target).value_or("") + ".ino"), code)) return *failed;
  return target;
}

ArtifactMap collect_build_artifacts(const fs::path& folder, const std::string& board) {
  // PlatformIO projects use their own finder, and the board plays no part there. For arduino-cli,
  // the expected names are built from the folder's name; for example, folder "blink" gives
  // "blink.ino.elf" and "blink.ino.hex", looked up in the board's build folder.
  if (build_backend() == "platformio") return find_build_artifacts(folder);
  std::string name = to_utf8_lossy(final_name(folder).value_or(""));
  std::vector<ArtifactFile> files;
  for (const auto& [kind, suffix] : {std::pair{"elf", ".ino.elf"},
                                     {"merged_bin", ".ino.merged.bin"},
                                     {"bin", ".ino.bin"},
                                     {"hex", ".ino.hex"},
                                     {"partitions_bin", ".ino.partitions.bin"},
                                     {"bootloader_bin", ".ino.bootloader.bin"}})
    files.push_back({kind, name + suffix});
  return collect_artifacts(arduino_build_dir(folder, board), files, folder);
}

std::optional<ToolError> check_backend_tool() {
  if (build_backend() == "platformio") {
    if (!find_pio()) return ToolError::message(PIO_NOT_FOUND);
    return std::nullopt;
  }
  if (!find_arduino_cli()) return ToolError::message(ARDUINO_CLI_NOT_FOUND);
  return std::nullopt;
}

nlohmann::json compile_result_json(const CompileOutcome& outcome) {
  nlohmann::json artifacts = nlohmann::json::object();
  for (const auto& [key, path] : outcome.artifacts) artifacts[key] = path_text(path);
  nlohmann::json errors = nlohmann::json::array();
  // Each error line picked out of the output is decoded on its own, so one bad byte affects only
  // its own line.
  for (const std::string& line : error_lines(outcome.output)) errors.push_back(to_utf8_lossy(line));
  nlohmann::json image = nullptr;
  // image is whichever artefact image_artifact picks, or null when it picks none.
  if (auto found = image_artifact(outcome.artifacts)) image = path_text(*found);
  return nlohmann::json{
      {"artifacts", artifacts},
      {"elf", path_json(outcome.artifacts, "elf")},
      {"errors", errors},
      {"fqbn", to_utf8_lossy(outcome.fqbn)},
      {"image", image},
      {"ok", outcome.ok},
      {"output", to_utf8_lossy(outcome.output)},
  };
}

}  // namespace zav::tools
