#include "tools/auto_update.h"

#include "config/config.h"
#include "config/env_switch.h"

namespace zav {
namespace {

// What follows the skip rules: the install channel, the notices of earlier
// background runs, the removal of a swapped-out executable and the start of a
// background check when one is due. It comes with the self-update; until
// then a check that is not skipped does nothing.
void check_after_command() {}

}  // namespace

bool auto_update_skipped(bool was_mcp_or_update) {
  if (was_mcp_or_update) return true;
  if (env_switch_on("ZAV_NO_AUTO_UPDATE")) return true;
  auto config = load_config();
  return config && !config->update.auto_update;
}

void auto_update_check(bool was_mcp_or_update) {
  if (auto_update_skipped(was_mcp_or_update)) return;
  check_after_command();
}

}  // namespace zav
