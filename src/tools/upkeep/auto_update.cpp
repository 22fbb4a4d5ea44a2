// The automatic update check that runs after commands.
#include "tools/upkeep/auto_update.h"

#include <system_error>

#include "config/config.h"
#include "config/version.h"
#include "platform/executable_path.h"
#include "platform/process.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/self_update.h"
#include "tools/upkeep/semver.h"
#include "tools/upkeep/update_lock.h"
#include "tools/upkeep/update_state.h"

namespace zav {

using namespace tools;

namespace {

// Notices about earlier runs and newer releases; true when `state` changed.
bool collect_notices(UpdateState& state, InstallChannel channel, std::vector<UpdateNotice>& notices) {
  bool changed = false;
  // updated_to is cleared once it has been told, so the notice shows after one command only.
  if (state.updated_to) {
    notices.push_back({UpdateNotice::Kind::updated, state.updated_to, ""});
    state.updated_to.reset();
    changed = true;
  }
  // last_error itself is kept; only error_surfaced stops the same failure from being shown twice.
  if (state.last_error && !state.error_surfaced) {
    const auto& e = *state.last_error;
    notices.push_back({UpdateNotice::Kind::background_failed, e.version, e.stage});
    state.error_surfaced = true;
    changed = true;
  }
  const auto& latest = state.latest_version;
  // notified_version holds the release already announced, so each newer version is told once, and
  // only to wheel installs.
  if (channel == InstallChannel::wheel && latest && is_newer(*latest, kVersion) && state.notified_version != latest) {
    notices.push_back({UpdateNotice::Kind::wheel_release, latest, ""});
    state.notified_version = latest;
    changed = true;
  }
  return changed;
}

}  // namespace

bool auto_update_skipped(bool was_mcp_or_update, const ConfigSnapshot& snapshot) {
  // A configuration that cannot be read leaves the defaults in the snapshot: on.
  return was_mcp_or_update || snapshot.auto_update_off || !snapshot.config.update.auto_update;
}

std::vector<UpdateNotice> after_command_update_check(bool was_mcp_or_update, LazySnapshot& config,
                                                     const std::function<void()>& spawn) {
  // Returning before config.get() leaves the configuration unread after mcp and update.
  if (was_mcp_or_update) return {};
  const ConfigSnapshot& snapshot = config.get();
  if (auto_update_skipped(false, snapshot)) return {};
  return update_check_for(detect_install_channel(), snapshot, spawn);
}

std::vector<UpdateNotice> update_check_for(InstallChannel channel, const ConfigSnapshot& snapshot,
                                           const std::function<void()>& spawn) {
  std::vector<UpdateNotice> notices;
  // Copies run from build folders neither read nor write the update state.
  if (channel == InstallChannel::dev) return notices;
  UpdateState state = load_update_state();
  // The state file is written only when a notice changed the state.
  if (collect_notices(state, channel, notices)) save_update_state(state);
  int64_t now = now_unix_secs();
  // A running update owns the files beside the target until it ends.
  bool running = update_lock_fresh(now);
  // Leftovers of an earlier swap are removed only while no update holds a fresh lock.
  if (channel == InstallChannel::standalone && !running) {
    if (auto target = locate_installed_binary()) remove_old_binary(*target);
  }
  // A fresh lock also keeps a second background run from starting while one is working.
  if (!update_check_due(state.last_check_at, now, snapshot.update_check_period_secs) || running) return notices;
  spawn();
  return notices;
}

void spawn_background_update() {
  std::error_code ec;
  // The folder is created so that update.log can be opened in it; an error here is ignored.
  std::filesystem::create_directories(config_dir(), ec);
  auto exe = platform::reported_exe_path();
  if (!exe) return;
  (void)platform::start_detached({exe->string(), "update", "--background"}, config_dir() / "update.log", false);
}

}  // namespace zav
