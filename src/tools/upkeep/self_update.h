#pragma once
// The self-update: check, download, checksum, verify, swap. Only a release
// whose SHA-256 matches the release's checksum list and whose copy answers
// "--version" with the new version replaces the installed executable, and the
// installed path never stands empty: the new file is renamed over the old one
// in one step, the old one kept beside it until the new one has run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "config/defaults.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/update_state.h"

namespace zav::tools {

// A step of a foreground run, for its caller to tell.
struct UpdateProgress {
  enum class Step {
    up_to_date,   // `version` (this program's) is the latest
    downloading,  // the release asset of `version`
    checksum_ok,
    updated,  // to `version`
  };
  Step step = Step::up_to_date;
  std::string version;
};

struct SelfUpdateRun {
  bool background = false;
  InstallChannel channel = InstallChannel::wheel;
  std::function<void(const UpdateProgress&)> progress;  // foreground steps
  // How long a background run waits after the last check (the snapshot's).
  int64_t check_period_secs = kDefaultUpdateCheckPeriodSecs;
  std::chrono::milliseconds trial_limit{10000};
};

// The exit code (always 0) or, in the foreground, the failure. Every failure
// after the due check is recorded in update.json; the background run answers
// 0 after recording it. The caller holds the update lock: the run first clears
// what earlier runs left in the staging folder.
Result<int, UpdateError> self_update(const SelfUpdateRun& run);

// The staging folder: the `updates` folder of the state folder. A link there
// is refused, never followed.
std::filesystem::path staging_dir();

// 64 lower-case hexadecimal digits, or an error of stage "checksum".
Result<std::string, UpdateError> sha256_file(const std::filesystem::path& path);

// Runs `exe --version` with no input, at most `limit`; passes when it exits
// with 0 and its output names `version`. Failures have stage "verify".
Result<void, UpdateError> trial_run(const std::filesystem::path& exe, const std::string& version,
                                    std::chrono::milliseconds limit);

// Puts `staged` in place of `target` (see the opening comment) and runs it
// there once. Failures have stage "swap" and leave at `target` what was there
// before: the working executable, or nothing.
Result<void, UpdateError> swap_into_place(const std::filesystem::path& staged, const std::filesystem::path& target,
                                          const std::string& version, std::chrono::milliseconds limit);

// Deletes "{name}.old" and "{name}.new" beside `target`, leftovers of an
// earlier swap; when `target` itself is missing, "{name}.old" is moved back
// instead. Failures are ignored.
void remove_old_binary(const std::filesystem::path& target);

}  // namespace zav::tools
