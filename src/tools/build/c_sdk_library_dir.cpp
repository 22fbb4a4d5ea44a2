// The installed Arduino library's place, which asks arduino-cli, kept apart
// from the install itself.
#include <cstdint>

#include "base/unicode_trim.h"
#include "platform/arduino_sketchbook.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/build/c_sdk.h"
#include "tools/run/runner.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::optional<StaleCheckout> stale_c_sdk_checkout(uint64_t time_limit_secs) {
  auto checkout = local_c_sdk_checkout();
  if (!checkout) return std::nullopt;
  // Without a local checkout nothing is compared; the metadata is looked for inside the installed
  // library folder.
  return stale_c_sdk_checkout(*checkout, arduino_libraries_dir(time_limit_secs) / ".zav_sync_meta");
}

fs::path arduino_libraries_dir(uint64_t time_limit_secs) {
  if (auto cli = find_arduino_cli()) {
    // Asks arduino-cli for its user directory, bounded by the given time-limit.
    ToolOutput out = run_tool({cli->string(), "config", "get", "directories.user"}, time_limit_secs);
    std::string folder(trim_unicode_whitespace(out.stdout));
    // A failing run or an empty answer falls back to the platform's default sketchbook; for
    // example, an answer of "/sk" gives "/sk/libraries/zav".
    if (out.code == 0 && !folder.empty()) return fs::path(folder) / "libraries" / "zav";
  }
  return platform::default_arduino_sketchbook_dir() / "libraries" / "zav";
}

}  // namespace zav::tools
