// The configuration snapshot of one command or tool call.
#include "config/config_snapshot.h"

#include "base/unicode_trim.h"
#include "config/env_switch.h"
#include "platform/environment.h"

namespace zav {

BuildBackendKind backend_kind(std::string_view name) {
  return normalize_backend(name) == "arduino" ? BuildBackendKind::arduino : BuildBackendKind::platformio;
}

ConfigSnapshot take_config_snapshot() {
  ConfigSnapshot snapshot;
  auto loaded = load_config();
  if (loaded)
    snapshot.config = std::move(loaded).value();
  else
    snapshot.load_error = std::move(loaded).error();
  auto env = platform::env_var("ZAV_BUILD_BACKEND");
  snapshot.backend = backend_kind(env && !is_blank(*env) ? std::string_view(*env) : snapshot.config.build.backend);
  snapshot.offline = env_tristate("ZAV_OFFLINE").value_or(snapshot.config.offline);
  return snapshot;
}

}  // namespace zav
