/*
 * Locates arduino-cli and esptool on PATH or in fixed places and reads their version text, looking
 * again on each call. For esptool an answer needs exit code 0 and output that is not blank;
 * arduino-cli's version probe needs only output that is not blank.
 */
#include "tools/build/arduino_cli_locate.h"

#include <vector>

#include "base/unicode_trim.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/build/pio_locate.h"
#include "tools/run/runner.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// The trimmed standard output of a run that ended with 0 and printed something.
std::optional<std::string> answer_of(const std::vector<std::string>& args, uint64_t time_limit_secs) {
  ToolOutput result = run_tool(args, time_limit_secs);
  // Any nonzero exit code counts as no answer.
  if (result.code != 0) return std::nullopt;
  std::string text(trim_unicode_whitespace(result.stdout));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<fs::path> arduino_cli_install_path() {
  auto base = platform::local_app_data_dir();
  if (!base || !base->is_absolute()) return std::nullopt;
  return *base / "Programs" / "arduino-cli" / "arduino-cli";
}

std::optional<fs::path> find_arduino_cli() {
  if (auto found = platform::find_executable("arduino-cli")) return found;
  if (auto installed = arduino_cli_install_path()) {
    std::error_code ec;
    // A link whose target is gone still counts as found; a status error counts as not found.
    if (fs::exists(fs::symlink_status(*installed, ec))) return installed;
  }
  return std::nullopt;
}

std::optional<std::string> find_esptool(uint64_t time_limit_secs) {
  std::optional<fs::path> esptool = platform::find_executable("esptool.py");
  if (!esptool) esptool = platform::find_executable("esptool");
  // An esptool on PATH that fails "version" does not end the search: the Python module is tried
  // next.
  if (esptool)
    if (auto version = answer_of({esptool->string(), "version"}, time_limit_secs)) return version;
  auto python = find_python();
  if (!python) return std::nullopt;
  return answer_of({*python, "-m", "esptool", "version"}, time_limit_secs);
}

std::optional<std::string> probe_arduino_cli_version(uint64_t time_limit_secs) {
  auto cli = find_arduino_cli();
  if (!cli) return std::nullopt;
  // Unlike answer_of, the exit code is not checked; stdin is empty so the child cannot wait on
  // console input.
  ToolOutput result = run_tool({cli->string(), "version"}, time_limit_secs, platform::ChildStdin::empty);
  std::string text(trim_unicode_whitespace(result.stdout));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace zav::tools
