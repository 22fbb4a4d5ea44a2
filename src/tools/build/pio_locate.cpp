/*
 * Finds Python and PlatformIO and uses them to install PlatformIO with pip or to read its version.
 * find_pio tries PATH, then the installer's environment under the profile folder, then a Python
 * module probe. pio_version runs whichever command find_pio returns with "--version" appended.
 * Every lookup searches again, and no state is kept between calls.
 */
#include "tools/build/pio_locate.h"

#include <filesystem>

#include "base/unicode_trim.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/run/runner.h"
#include "tools/build/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// Where PlatformIO's installer puts its executables. Without a known profile
// folder there is no such place: the working directory is never searched.
std::optional<fs::path> pio_scripts_dir() {
  auto profile = platform::profile_dir();
  if (!profile) return std::nullopt;
  return *profile / ".platformio" / "penv" / "bin";
}

}  // namespace

std::optional<std::string> find_python() {
  for (const char* name : {"python", "python3"})
    if (auto found = platform::find_executable(name)) return path_text(*found);
  return std::nullopt;
}

std::optional<PioCommand> find_pio(uint64_t probe_limit_secs) {
  for (const char* name : {"pio", "platformio"})
    if (auto found = platform::find_executable(name)) return PioCommand{path_text(*found)};
  if (auto scripts = pio_scripts_dir()) {
    for (const char* name : {"pio", "platformio"}) {
      std::error_code ec;
      fs::path candidate = *scripts / name;
      // symlink_status makes a dangling link count as found; a status error counts as absent, so
      // the next name is tried.
      if (fs::exists(fs::symlink_status(candidate, ec))) return PioCommand{path_text(candidate)};
    }
  }
  if (auto python = find_python()) {
    // This probe is the only run in find_pio, so probe_limit_secs bounds nothing else here.
    ToolOutput probe = run_tool({*python, "-m", "platformio", "--version"}, probe_limit_secs);
    if (probe.code == 0) return PioCommand{*python, "-m", "platformio"};
  }
  return std::nullopt;
}

Status pip_install_platformio() {
  auto python = find_python();
  if (!python) return Error(ErrorKind::not_found, "python");
  ToolOutput out = run_tool({*python, "-m", "pip", "install", "--upgrade", "platformio"}, NO_TIME_LIMIT,
                            platform::ChildStdin::empty);
  if (out.code == 0) return {};
  // A run that could not start carries the reason in place of its standard error.
  return Error(ErrorKind::unavailable, out.stderr);
}

std::optional<std::string> pio_version(uint64_t time_limit_secs) {
  auto pio = find_pio(time_limit_secs);
  if (!pio) return std::nullopt;
  // The command is copied before "--version" is added, so the module form becomes python -m
  // platformio --version.
  std::vector<std::string> args = *pio;
  args.push_back("--version");
  ToolOutput result = run_tool(args, time_limit_secs);
  if (result.code != 0) return std::nullopt;
  return std::string(trim_unicode_whitespace(result.stdout));
}

}  // namespace zav::tools
