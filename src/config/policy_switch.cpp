// The bench policy's on/off switch.
#include "config/policy_switch.h"

#include "config/config_watch.h"
#include "config/env_switch.h"

namespace zav {

bool policy_recording_on() {
  if (env_tristate("ZAV_POLICY") == false) return false;
  // Asked at every tool call: the file is loaded again only when it may have changed.
  static WatchedConfigValue enabled([](const Result<Config>& config) { return config ? config->policy.enabled : true; });
  return enabled.value();
}

}  // namespace zav
