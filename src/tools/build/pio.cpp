/*
 * Builds PlatformIO argument lists from the located command, repairs a broken platform package by
 * uninstalling it, and finds firmware files in a project's build folder. A generated project is
 * built with the fixed environment PIO_ENV_NAME, selected with -e. A user's own project gets no
 * -e, and its firmware is looked for in the build environment whose name sorts first.
 */
#include "tools/build/pio.h"

#include <re2/re2.h>

#include <algorithm>

#include "tools/boards/boards.h"
#include "tools/build/pio_project.h"
#include "tools/run/retry.h"
#include "tools/build/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// Bounds the uninstall run during a repair to 300 seconds.
constexpr uint64_t kRepairTimeLimitSecs = 300;

// Copies the command prefix and appends the tail; for example, a prefix of "pio" with {"run"}
// gives "pio run".
std::vector<std::string> with(const PioCommand& pio, std::initializer_list<std::string> tail) {
  std::vector<std::string> args = pio;
  args.insert(args.end(), tail);
  return args;
}

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

}  // namespace

std::vector<std::string> pio_env_args(const fs::path& folder) {
  if (is_generated_pio_project(folder)) return {"-e", PIO_ENV_NAME};
  return {};
}

std::vector<std::string> pio_build_args(const PioCommand& pio, const fs::path& folder) {
  std::vector<std::string> args = with(pio, {"run"});
  append(args, pio_env_args(folder));
  // For a generated project this gives, for example, "pio run -e <env> -d <folder>".
  append(args, {"-d", path_text(folder)});
  return args;
}

std::vector<std::string> pio_upload_args(const PioCommand& pio, const fs::path& folder, const std::string& port) {
  std::vector<std::string> args = with(pio, {"run"});
  append(args, pio_env_args(folder));
  append(args, {"-t", "upload", "-d", path_text(folder)});
  // Without a port, PlatformIO is left to find one itself.
  if (!port.empty()) append(args, {"--upload-port", port});
  return args;
}

void repair_pio_package(const std::string& failure_text, const std::string& board, const NoticeSink& notice) {
  // Only failure text that matches the package-manager pattern leads to a repair; a board with no
  // known platform, or a missing PlatformIO, ends it quietly.
  if (!re2::RE2::PartialMatch(failure_text, package_manager_pattern())) return;
  auto platform = pio_platform_for_board(board);
  if (!platform) return;
  auto pio = find_pio();
  if (!pio) return;
  if (notice) notice("[zav] repairing PlatformIO package '" + *platform + "'…");
  (void)run_tool(with(*pio, {"pkg", "uninstall", "--global", "--platform", *platform}), kRepairTimeLimitSecs);
}

ArtefactMap find_build_artefacts(const fs::path& folder) {
  fs::path build = folder / ".pio" / "build" / PIO_ENV_NAME;
  std::error_code ec;
  // Only a user's project triggers the search; a generated project keeps the expected path even
  // when nothing was built there.
  if (!fs::exists(build, ec) && !is_generated_pio_project(folder)) {
    // A user's own project is built with its own environments: take the first.
    std::vector<fs::path> envs;
    fs::directory_iterator it(folder / ".pio" / "build", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) envs.push_back(it->path());
    }
    // min_element picks the environment name that sorts first, since listing order is not fixed.
    if (!envs.empty()) build = *std::min_element(envs.begin(), envs.end());
  }

  static const ArtefactFile kFiles[] = {
      {"elf", "firmware.elf"},
      {"merged_bin", "firmware.merged.bin"},
      {"bin", "firmware.bin"},
      {"hex", "firmware.hex"},
      {"partitions_bin", "partitions.bin"},
      {"bootloader_bin", "bootloader.bin"},
  };
  return collect_artefacts(build, kFiles, build);
}

}  // namespace zav::tools
