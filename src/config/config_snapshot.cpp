// The configuration snapshot of one command or tool call.
#include "config/config_snapshot.h"

#include "base/unicode_trim.h"
#include "platform/environment.h"

namespace zav {

BuildBackendKind backend_kind(std::string_view name) {
  return normalize_backend(name) == "arduino" ? BuildBackendKind::arduino : BuildBackendKind::platformio;
}

ConfigSnapshot take_config_snapshot() {
  ConfigSnapshot snapshot;
  auto loaded = load_config();
  snapshot.config = loaded ? std::move(loaded).value() : default_config();
  auto env = platform::env_var("ZAV_BUILD_BACKEND");
  snapshot.backend = backend_kind(env && !is_blank(*env) ? std::string_view(*env) : snapshot.config.build.backend);
  return snapshot;
}

}  // namespace zav
