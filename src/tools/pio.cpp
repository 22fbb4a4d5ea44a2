/*
 * Drives PlatformIO as a build back end. The argument builders prefix the located pio command and
 * add the environment and project folder; pio_compile and pio_flash rewrite platformio.ini, locate
 * pio, and run through retry_tool_run with repair_pio_package as the hook between attempts. The
 * _once variants only prepare one attempt's arguments for a streaming caller. find_build_artifacts
 * picks the build folder and lists the firmware files in it.
 */
#include "tools/pio.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>

#include "config/config.h"
#include "tools/boards.h"
#include "tools/pio_project.h"
#include "tools/build_texts.h"
#include "tools/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// Time limit for each uninstall that a repair runs.
constexpr uint64_t kRepairTimeLimitSecs = 300;

// Copies the pio command (the executable and any leading arguments), then appends the subcommand
// words.
std::vector<std::string> with(const PioCommand& pio, std::initializer_list<std::string> tail) {
  std::vector<std::string> args = pio;
  args.insert(args.end(), tail);
  return args;
}

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

std::optional<ToolError> write_ini(const fs::path& folder, const std::string& board) {
  auto written = write_platformio_ini(folder, board);
  if (auto* error = std::get_if<ToolError>(&written)) return *error;
  return std::nullopt;
}

ToolError pio_not_found() { return ToolError::executable_not_found(PIO_NOT_FOUND); }

std::string error_text(const ToolError& error) { return "ERROR: " + error.to_string(); }

}  // namespace

std::vector<std::string> pio_env_args(const fs::path& folder) {
  if (is_generated_pio_project(folder)) return {"-e", PIO_ENV_NAME};
  return {};
}

// Gives "<pio> run [-e env] -d <folder>"; the environment flag appears only for a generated
// project.
std::vector<std::string> pio_build_args(const PioCommand& pio, const fs::path& folder) {
  std::vector<std::string> args = with(pio, {"run"});
  append(args, pio_env_args(folder));
  append(args, {"-d", path_text(folder)});
  return args;
}

std::vector<std::string> pio_upload_args(const PioCommand& pio, const fs::path& folder, const std::string& port) {
  std::vector<std::string> args = with(pio, {"run"});
  append(args, pio_env_args(folder));
  append(args, {"-t", "upload", "-d", path_text(folder)});
  if (!port.empty()) append(args, {"--upload-port", port});
  return args;
}

// platformio.ini is written before pio is located, so a missing pio still leaves a fresh ini
// behind. Between failed attempts the hook may uninstall the board's platform.
ToolResult<ToolOutput> pio_compile(const fs::path& folder, const std::string& board, const SleepFn& sleep) {
  if (auto failed = write_ini(folder, board)) return *failed;
  auto pio = find_pio();
  if (!pio) return pio_not_found();
  return retry_tool_run(
      pio_build_args(*pio, folder), COMPILE_TIME_LIMIT_SECS, COMPILE_RETRY_PAUSES,
      [board](const std::string& failure) { repair_pio_package(failure, board); }, sleep);
}

std::string pio_flash(const fs::path& folder, const std::string& board, const std::string& port,
                      const SleepFn& sleep) {
  auto compiled = pio_compile(folder, board, sleep);
  // A tool error and a failed compile are reported with different texts; an upload is never tried
  // after either of them.
  if (auto* error = std::get_if<ToolError>(&compiled)) return error_text(*error);
  const ToolOutput& compile = std::get<ToolOutput>(compiled);
  if (compile.code != 0) return compile_failed_text(compile);

  // platformio.ini is written again before the upload, after any repairs the compile retries ran.
  if (auto failed = write_ini(folder, board)) return error_text(*failed);
  auto pio = find_pio();
  if (!pio) return error_text(pio_not_found());
  ToolOutput upload = retry_tool_run(
      pio_upload_args(*pio, folder, port), UPLOAD_TIME_LIMIT_SECS, UPLOAD_RETRY_PAUSES,
      [board](const std::string& failure) { repair_pio_package(failure, board); }, sleep);
  if (upload.code != 0) return upload_failed_text(upload);
  return flash_complete_text(compile, upload);
}

// Neither _once variant retries or repairs; they return only the argument list for the caller to
// run.
ToolResult<std::vector<std::string>> pio_compile_once(const fs::path& folder, const std::string& board) {
  if (auto failed = write_ini(folder, board)) return *failed;
  auto pio = find_pio();
  if (!pio) return pio_not_found();
  return pio_build_args(*pio, folder);
}

ToolResult<std::vector<std::string>> pio_upload_once(const fs::path& folder, const std::string& board,
                                                     const std::string& port) {
  if (auto failed = write_ini(folder, board)) return *failed;
  auto pio = find_pio();
  if (!pio) return pio_not_found();
  return pio_upload_args(*pio, folder, port);
}

void notice_to_stderr(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushing makes the notice show at once, before the long-running uninstall begins.
  std::fflush(stderr);
}

// The notice is given only when an uninstall is about to run: the failure must match the
// package-manager pattern, the board must map to a platform, and pio must be found. The
// uninstall's outcome is ignored.
void repair_pio_package(const std::string& failure_text, const std::string& board, const NoticeSink& notice) {
  if (!re2::RE2::PartialMatch(failure_text, package_manager_pattern())) return;
  auto platform = pio_platform_for_board(board);
  if (!platform) return;
  auto pio = find_pio();
  if (!pio) return;
  notice("[zav] repairing PlatformIO package '" + *platform + "'…");
  (void)run_tool(with(*pio, {"pkg", "uninstall", "--global", "--platform", *platform}), kRepairTimeLimitSecs);
}

TransientHook repair_pio_if_platformio(std::string board) {
  return [board = std::move(board)](const std::string& failure) {
    // The back end is checked each time a failure happens, not when the hook is created.
    if (build_backend() == "platformio") repair_pio_package(failure, board);
  };
}

ArtifactMap find_build_artifacts(const fs::path& folder) {
  fs::path build = folder / ".pio" / "build" / PIO_ENV_NAME;
  std::error_code ec;
  // The fallback applies only to a user's own project whose build has no folder for the generated
  // environment name. It takes the env directory with the smallest path, and an iteration error
  // keeps whatever directories were found before it.
  if (!fs::exists(build, ec) && !is_generated_pio_project(folder)) {
    // A user's own project is built with its own environments: take the first.
    std::vector<fs::path> envs;
    fs::directory_iterator it(folder / ".pio" / "build", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) envs.push_back(it->path());
    }
    if (!envs.empty()) build = *std::min_element(envs.begin(), envs.end());
  }

  // Both the map key and the file name under the chosen build folder are given for each firmware
  // file that is looked for.
  static const ArtifactFile kFiles[] = {
      {"elf", "firmware.elf"},
      {"merged_bin", "firmware.merged.bin"},
      {"bin", "firmware.bin"},
      {"hex", "firmware.hex"},
      {"partitions_bin", "partitions.bin"},
      {"bootloader_bin", "bootloader.bin"},
  };
  return collect_artifacts(build, kFiles, build);
}

}  // namespace zav::tools
