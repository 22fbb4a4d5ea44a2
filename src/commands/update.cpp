// The update command.
#include "commands/update.h"

#include <iostream>

#include "commands/doctor.h"
#include "commands/update_words.h"
#include "config/version.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/release_source.h"
#include "tools/upkeep/self_update.h"
#include "tools/upkeep/semver.h"
#include "tools/upkeep/update_lock.h"

namespace zav {
namespace {

using namespace tools;

// Fetches the latest version and records the check time and that version in the update state
// before printing anything. A failed fetch returns before the state is touched. Returns 0 when up
// to date and 2 when a newer release exists.
Result<int, UpdateError> check_only(InstallChannel channel, std::ostream& out) {
  auto latest = fetch_latest_version();
  if (!latest) return Fail(std::move(latest).error());
  UpdateState state = load_update_state();
  state.last_check_at = now_unix_secs();
  state.latest_version = *latest;
  save_update_state(state);
  out << "current: v" << kVersion << " · latest: v" << *latest << " · channel: " << channel_name(channel) << "\n";
  // The state is loaded again after the save to read the last recorded failure.
  if (auto last = load_update_state().last_error)
    out << "last update attempt failed at '" << last->stage << "': " << last->detail << "\n";
  // Equal versions count as up to date: latest 1.2.0 against a current 1.2.0 takes this branch.
  if (!is_newer(*latest, kVersion)) {
    out << "zav is up to date\n";
    return 0;
  }
  out << (channel == InstallChannel::standalone ? "update available — run 'zav update' to install\n"
                                                : "update available — reinstall to get it (see 'zav update')\n");
  return 2;
}

// Runs the self-update while holding the lock; `refused` is printed when the
// lock is held elsewhere (the background run says nothing).
Result<int, UpdateError> locked_update(const SelfUpdateRun& run, std::ostream& out) {
  // A background run that finds the lock held returns 0 silently, so the detached run reports
  // nothing.
  if (!acquire_update_lock(now_unix_secs())) {
    if (run.background) return 0;
    out << "another update is already in progress (" << update_lock_path().string() << ")\n";
    return 1;
  }
  auto outcome = self_update(run);
  // The lock is released whether self_update succeeded or failed.
  release_update_lock();
  return outcome;
}

}  // namespace

Result<int, UpdateError> run_update_command(const ConfigSnapshot& snapshot, bool background, bool check,
                                            std::ostream& out) {
  InstallChannel channel = detect_install_channel();
  // With background set, check is ignored; the background run never only checks.
  if (check && !background) return check_only(channel, out);
  SelfUpdateRun run;
  run.background = background;
  run.check_period_secs = snapshot.update_check_period_secs;
  run.channel = channel;
  // The callback holds out by reference, so out must outlive the run. Each step is flushed as it
  // happens.
  run.progress = [&out](const UpdateProgress& progress) { out << update_progress_line(progress) << "\n" << std::flush; };
  // The background run goes to the locked update before the wheel and dev refusals below are
  // reached.
  if (background) return locked_update(run, out);
  if (channel == InstallChannel::wheel) {
    out << "this zav was installed from a Python wheel (pip/pipx/uv), which the self-updater does not manage (pip "
           "distribution is being deprecated).\n"
        << "Reinstall standalone to enable auto-update:  " << standalone_install_one_liner() << "\n";
    return 1;
  }
  if (channel == InstallChannel::dev) {
    out << "dev build — a development build is brought up to date from its source checkout and rebuilt with "
           "cmake, not by the self-updater\n";
    return 1;
  }
  return locked_update(run, out);
}

// A background run always ends in success whatever happened. In the foreground, 0 is success and
// any other code becomes the process exit code (1 refusal, 2 update available). A failed stage is
// reported, the doctor runs, and the exit code is 1.
CommandOutcome run_update_or_diagnose(const UpdateArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (args.background) {
    (void)run_update_command(snapshot, true, false, std::cout);
    return CommandOutcome::success();
  }
  auto outcome = run_update_command(snapshot, false, args.check, std::cout);
  std::cout.flush();
  if (outcome && *outcome == 0) return CommandOutcome::success();
  if (outcome) return CommandOutcome::exit_process(*outcome);
  std::cerr << "update failed at '" << outcome.error().stage << "': " << outcome.error().detail << "\n"
            << "Running 'zav doctor' for diagnostics…\n";
  std::cerr.flush();
  (void)run_doctor();
  return CommandOutcome::exit_process(1);
}

}  // namespace zav
