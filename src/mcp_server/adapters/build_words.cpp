/*
 * Turns build errors and a stale C SDK checkout into the one-line texts that tool answers carry;
 * errors with no special wording keep their own text.
 */
#include "mcp_server/adapters/build_words.h"

#include <fmt/format.h>

namespace zav::mcp {
namespace {

std::string missing_tool_text(BuildBackendKind backend, tools::MissingToolFound found) {
  const char* tool = "platformio";
  switch (backend) {
    case BuildBackendKind::arduino:
      // arduino-cli missed at a step names its install page instead of `zav install-deps`.
      if (found == tools::MissingToolFound::at_step)
        return std::string("Executable not found: arduino-cli not found. Install from ") + kArduinoCliInstallPage;
      tool = "arduino-cli";
      break;
    case BuildBackendKind::platformio: break;
  }
  std::string sentence = std::string(tool) + " not found — run `zav install-deps`";
  // Missed before a flash, the sentence has no "Executable not found:" prefix; every other case
  // has it.
  if (found == tools::MissingToolFound::before_flash) return sentence;
  return "Executable not found: " + sentence;
}

}  // namespace

std::string stale_c_sdk_text(const tools::StaleCheckout& stale) {
  return fmt::format(
      "local zav-sdk-c at {} has edits newer than the synced Arduino library — run `python {}` before flashing",
      stale.checkout.string(), stale.sync_script.string());
}

std::optional<std::string> stale_c_sdk_warning(uint64_t time_limit_secs) {
  auto stale = tools::stale_c_sdk_checkout(time_limit_secs);
  // No stale checkout, no warning.
  if (!stale) return std::nullopt;
  return stale_c_sdk_text(*stale);
}

std::string build_error_text(const tools::ToolError& error) {
  switch (error.kind()) {
    case tools::ToolError::Kind::MissingBoard: return kMissingBoardText;
    case tools::ToolError::Kind::BuildToolMissing: return missing_tool_text(error.backend(), error.found());
    default: break;
  }
  return error.to_string();
}

}  // namespace zav::mcp
