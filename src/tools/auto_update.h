#pragma once
// The after-command automatic update check: offline and quick. It tells once
// what earlier background runs did, tells wheel installs once per version of
// a newer release, removes what an earlier swap left, and starts a detached
// `update --background` run when a check is due.

#include <functional>
#include <string>
#include <vector>

#include "tools/install_channel.h"

namespace zav {

// How a standalone copy is installed, for those who cannot self-update.
std::string standalone_install_one_liner();

struct UpdateNotice {
  enum class Tone { cyan, yellow };
  Tone tone = Tone::cyan;
  std::string text;
};

// Whether the check stops before it looks at anything else: after `mcp` or
// `update`, when ZAV_NO_AUTO_UPDATE is on, or when the configuration's
// update.auto is false (a configuration that cannot be read counts as true).
bool auto_update_skipped(bool was_mcp_or_update);

// The notices to show; starts the background run through `spawn` when a check
// is due and no fresh lock exists. Never fails.
std::vector<UpdateNotice> after_command_update_check(bool was_mcp_or_update, const std::function<void()>& spawn);
// The same after the skip rules, for a copy of `channel`.
std::vector<UpdateNotice> update_check_for(tools::InstallChannel channel, const std::function<void()>& spawn);

// Starts `{this executable} update --background` detached, its output in
// update.log (emptied first). A failure starts nothing.
void spawn_background_update();

}  // namespace zav
