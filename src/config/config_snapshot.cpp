// The configuration snapshot of one command or tool call.
#include "config/config_snapshot.h"

#include <charconv>
#include <limits>

#include "base/unicode_trim.h"
#include "config/env_switch.h"
#include "platform/environment.h"

namespace zav {

namespace {

// Accepts one optional leading '+' after trimming and needs the whole rest to parse as digits. For
// example, "2" gives 7200, while "abc", "0", "-3" and "5h" give the default.
int64_t update_check_period_secs() {
  auto text = platform::env_var("ZAV_UPDATE_EVERY_HOURS");
  if (!text) return kDefaultUpdateCheckPeriodSecs;
  std::string_view value = trim_unicode_whitespace(*text);
  if (value.starts_with('+')) value.remove_prefix(1);
  int64_t hours = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hours);
  if (ec != std::errc() || end != value.data() + value.size() || hours <= 0) return kDefaultUpdateCheckPeriodSecs;
  // Saturates instead of overflowing: any hours count above INT64_MAX/3600 yields INT64_MAX.
  if (hours > std::numeric_limits<int64_t>::max() / 3600) return std::numeric_limits<int64_t>::max();
  return hours * 3600;
}

uint16_t gdb_port() {
  auto port = env_positive_u64("ZAV_GDB_PORT");
  // Zero is already refused by env_positive_u64, so only values from 1 to 65535 replace the
  // default.
  return port && *port <= 65535 ? static_cast<uint16_t>(*port) : kDefaultGdbPort;
}

}  // namespace

BuildBackendKind backend_kind(std::string_view name) {
  std::string v = trimmed_lower(name);
  return (v == "arduino" || v == "arduino-cli") ? BuildBackendKind::arduino : BuildBackendKind::platformio;
}

void choose_stored_backend(ConfigSnapshot& snapshot, const std::string& name) {
  snapshot.config.build.backend = name;
  // The stored name always changes, but the active kind follows it only when the environment did
  // not set the back end.
  if (!snapshot.backend_from_env) snapshot.backend = backend_kind(name);
}

ConfigSnapshot take_config_snapshot() {
  ConfigSnapshot snapshot;
  auto loaded = load_config();
  // On a failed load, config keeps its default-initialised value and the error is kept for
  // reporting.
  if (loaded)
    snapshot.config = std::move(loaded).value();
  else
    snapshot.load_error = std::move(loaded).error();
  auto env = platform::env_var("ZAV_BUILD_BACKEND");
  snapshot.backend_from_env = env && !is_blank(*env);
  // A blank ZAV_BUILD_BACKEND counts as unset, so the stored name decides.
  snapshot.backend = backend_kind(snapshot.backend_from_env ? std::string_view(*env) : snapshot.config.build.backend);
  snapshot.offline = env_tristate("ZAV_OFFLINE").value_or(snapshot.config.offline);
  snapshot.nudges_off = env_switch_on("ZAV_NO_NUDGE");
  snapshot.nudge_period = env_positive_u64("ZAV_NUDGE_EVERY").value_or(5);
  snapshot.auto_update_off = env_switch_on("ZAV_NO_AUTO_UPDATE");
  snapshot.update_check_period_secs = update_check_period_secs();
  snapshot.gdb_port = gdb_port();
  return snapshot;
}

}  // namespace zav
