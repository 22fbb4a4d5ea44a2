#pragma once
// The after-command automatic update check: offline and quick. It tells once
// what earlier background runs did, tells wheel installs once per version of
// a newer release, removes what an earlier swap left, and starts a detached
// `update --background` run when a check is due.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/upkeep/install_channel.h"

namespace zav {

// Something the check has to tell, once.
struct UpdateNotice {
  enum class Kind {
    updated,            // an earlier background run installed `version`
    background_failed,  // an earlier background run failed at `stage`, trying `version` when known
    wheel_release,      // release `version` is newer than this wheel install
  };
  Kind kind = Kind::updated;
  std::optional<std::string> version;
  std::string stage;
};

// Whether the check stops before it looks at anything else: after `mcp` or
// `update`, when ZAV_NO_AUTO_UPDATE is on, or when the configuration's
// update.auto is false (a configuration that cannot be read counts as true).
bool auto_update_skipped(bool was_mcp_or_update, const ConfigSnapshot& snapshot);

// The notices to show; starts the background run through `spawn` when a check
// is due and no fresh lock exists. After `mcp` or `update` the configuration
// is not read. Never fails.
std::vector<UpdateNotice> after_command_update_check(bool was_mcp_or_update, LazySnapshot& config,
                                                     const std::function<void()>& spawn);
// The same after the skip rules, for a copy of `channel`.
std::vector<UpdateNotice> update_check_for(tools::InstallChannel channel, const ConfigSnapshot& snapshot,
                                           const std::function<void()>& spawn);

// Starts `{this executable} update --background` detached, its output in
// update.log (emptied first). A failure starts nothing.
void spawn_background_update();

}  // namespace zav
