// The five stages of the self-update and the run that strings them together.
#include "tools/upkeep/self_update.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/version.h"
#include "platform/crypto.h"
#include "platform/in_place_file.h"
#include "platform/new_file_copy.h"
#include "platform/process.h"
#include "tools/upkeep/release_source.h"
#include "tools/upkeep/semver.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// Files at least this many seconds old count as old in clean_staging.
constexpr int64_t kStagedFileMaxAgeSecs = 86401;

Fail<UpdateError> failure(const char* stage, std::string detail) { return Fail(UpdateError{stage, std::move(detail)}); }

std::string shown(const fs::path& path) { return path.string(); }

// Progress is told only in a foreground run that has a callback; background runs stay silent.
void say(const SelfUpdateRun& run, UpdateProgress::Step step, std::string version = {}) {
  if (!run.background && run.progress) run.progress(UpdateProgress{step, std::move(version)});
}

bool staging_dir_is_link() {
  std::error_code ec;
  return fs::symlink_status(staging_dir(), ec).type() == fs::file_type::symlink;
}

// Drops what earlier runs staged, the copy and unfinished downloads, and
// whatever has lain in the folder for a day. Only the holder of the update
// lock calls this, so no running update owns any of it. A linked folder is
// left alone: its files are not ours.
void clean_staging(int64_t now) {
  if (staging_dir_is_link()) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging_dir(), ec)) {
    std::string ext = entry.path().extension().string();
    // Matches the extension ".partial" in any case, e.g. "zav.PARTIAL". Lower-casing only `a` is
    // enough because the literal is already lower-case.
    bool partial = ext.size() == 8 && std::equal(ext.begin(), ext.end(), ".partial", [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
    bool staged = entry.path().filename() == kReleaseAsset;
    std::error_code time_ec;
    auto modified = fs::last_write_time(entry.path(), time_ec);
    // Age is measured from the modification time, turned into system-clock seconds; a file whose
    // time cannot be read is never old.
    bool old = !time_ec &&
               now - std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified))
                         .time_since_epoch()
                         .count() >=
                   kStagedFileMaxAgeSecs;
    std::error_code remove_ec;
    // Removal errors are ignored; a file that stays is tried again by the next run.
    if (partial || staged || old) fs::remove(entry.path(), remove_ec);
  }
}

// For example, version "1.4.2" gives "{base}/download/v1.4.2/zav-linux-x64".
std::string release_url(const std::string& version, const std::string& file) {
  return release_base_url() + "/download/v" + version + "/" + file;
}

Result<void, UpdateError> download_to(const fs::path& partial, const std::string& url) {
  // The partial file is truncated, so every download starts from an empty file.
  auto file = platform::InPlaceFile::open(partial, platform::InPlace::truncate);
  if (!file) return failure(kStageDownload, "could not write " + shown(partial) + ": " + file.error().message());
  Status written = Status::success();
  auto got = release_get(
      url, std::chrono::seconds(120),
      [&](std::string_view piece) {
        // Returning false from the sink on a write error stops the transfer.
        written = file->write(piece);
        return written.ok();
      },
      kReleaseAssetLimit);
  // A close error is kept only when every write succeeded, so the first error is the one reported.
  if (Status closed = file->close(); written && !closed) written = std::move(closed);
  // A failed write also fails the transfer: the write's own error tells why.
  if (!written)
    return failure(kStageDownload,
                   "download failed: " + url + ": could not write " + shown(partial) + ": " + written.error().message());
  if (!got) return failure(kStageDownload, "download failed: " + url + ": " + got.error().message);
  return {};
}

Result<void, UpdateError> check_sum(const fs::path& partial, const std::string& version) {
  auto list = release_get(release_url(version, kChecksumList), std::chrono::seconds(120));
  if (!list) return failure(kStageChecksum, "could not fetch SHA256SUMS: " + list.error().message);
  auto expected = find_sha256sums_entry(list->body);
  if (!expected)
    return failure(kStageChecksum, std::string(kReleaseAsset) + " not listed in SHA256SUMS for v" + version);
  // The digest is taken from the bytes as written to the partial file, not from anything held in
  // memory.
  auto actual = sha256_file(partial);
  if (!actual) return Fail(std::move(actual).error());
  if (*actual != *expected)
    return failure(kStageChecksum, std::string("checksum mismatch for ") + kReleaseAsset + " (expected " + *expected +
                                       ", got " + *actual + ")");
  return {};
}

// Download, checksum and staging; gives the staged copy.
Result<fs::path, UpdateError> fetch_release(const std::string& version) {
  // Cleaning and permissions would reach through a link to another folder.
  if (staging_dir_is_link())
    return failure(kStageDownload, "could not create " + shown(staging_dir()) + ": " + platform::kLinkRefusal);
  std::error_code ec;
  fs::create_directories(staging_dir(), ec);
  if (ec) return failure(kStageDownload, "could not create " + shown(staging_dir()) + ": " + ec.message());
  // Narrows the folder to its owner before anything is downloaded into it.
  fs::permissions(staging_dir(), fs::perms::owner_all, ec);
  fs::path partial = staging_dir() / (std::string(kReleaseAsset) + ".partial");
  fs::path staged = staging_dir() / kReleaseAsset;
  auto outcome = download_to(partial, release_url(version, kReleaseAsset));
  // The checksum is checked only after a complete download and under the partial name, so the
  // staged name only ever receives a verified file.
  if (outcome) outcome = check_sum(partial, version);
  if (!outcome) {
    // Nothing unverified stays behind.
    fs::remove(partial, ec);
    return Fail(std::move(outcome).error());
  }
  fs::rename(partial, staged, ec);
  if (ec) return failure(kStageDownload, "could not stage " + shown(staged) + ": " + ec.message());
  fs::permissions(staged, fs::perms::owner_all, ec);
  return staged;
}

std::string utf8_or_empty(std::string text) { return is_valid_utf8(text) ? text : std::string(); }

// The staged copy goes first. The state then records updated_to and clears last_error so the next
// command tells of the success. The marker then points at target, and the .old left by the swap
// goes last.
void finish_install(const fs::path& staged, const fs::path& target, const std::string& version) {
  std::error_code ec;
  fs::remove(staged, ec);
  UpdateState state = load_update_state();
  state.updated_to = version;
  state.last_error.reset();
  save_update_state(state);
  write_install_channel(Marker{"standalone", shown(target), now_unix_secs()});
  remove_old_binary(target);
}

// `version` is set as soon as the latest version is known, so a later failure is recorded with the
// version it was trying.
Result<int, UpdateError> update_steps(const SelfUpdateRun& run, int64_t now, std::optional<std::string>& version) {
  auto latest = fetch_latest_version();
  if (!latest) return Fail(std::move(latest).error());
  version = *latest;
  UpdateState state = load_update_state();
  // The check time and latest version are saved before any install, so a failure further on still
  // counts as a check made in this period.
  state.last_check_at = now;
  state.latest_version = *latest;
  save_update_state(state);
  if (!is_newer(*latest, kVersion)) {
    say(run, UpdateProgress::Step::up_to_date, kVersion);
    return 0;
  }
  // A background run installs only on the standalone channel; on the others it only refreshes
  // latest_version, which the wheel notice reads.
  if (run.background && run.channel != InstallChannel::standalone) return 0;
  auto target = locate_installed_binary();
  if (!target)
    return failure(kStageSwap, "could not locate the installed zav binary (no " + shown(install_marker_path()) +
                                   " and not in " + shown(default_install_dir()) + ")");
  say(run, UpdateProgress::Step::downloading, *latest);
  auto staged = fetch_release(*latest);
  if (!staged) return Fail(std::move(staged).error());
  say(run, UpdateProgress::Step::checksum_ok);
  // The staged copy must run and report the version before it replaces anything.
  if (auto trial = trial_run(*staged, *latest, run.trial_limit); !trial) return Fail(std::move(trial).error());
  if (auto swap = swap_into_place(*staged, *target, *latest, run.trial_limit); !swap)
    return Fail(std::move(swap).error());
  finish_install(*staged, *target, *latest);
  say(run, UpdateProgress::Step::updated, *latest);
  return 0;
}

}  // namespace

fs::path staging_dir() { return config_dir() / "updates"; }

Result<std::string, UpdateError> sha256_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return failure(kStageChecksum, "could not read " + shown(path) + ": " + std::strerror(errno));
  platform::Sha256 hash;
  if (!hash.ok()) return failure(kStageChecksum, "could not read " + shown(path) + ": SHA-256 is not available");
  char buffer[8192];
  // Loops while a full block was read or a short last read left bytes; gcount is 0 at a clean end.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
    hash.update(std::string_view(buffer, static_cast<size_t>(file.gcount())));
  if (file.bad()) return failure(kStageChecksum, "could not read " + shown(path) + ": read error");
  return hash.hex_digest();
}

Result<void, UpdateError> trial_run(const fs::path& exe, const std::string& version, std::chrono::milliseconds limit) {
  // Runs the program with --version and empty input, so it cannot wait at a prompt.
  auto child = platform::start_piped(exe, {exe.string(), "--version"}, platform::ChildStdin::empty);
  if (!child) return failure(kStageVerify, "staged binary would not run: " + child.error().message());
  auto waited = child->wait_for_exit(limit);
  // On a wait error or a time-out the whole group is killed and reaped before the failure is
  // returned.
  if (!waited || *waited == platform::ExitWait::StillRunning) {
    child->kill_group();
    (void)child->reap();
    if (!waited) return failure(kStageVerify, "staged binary would not run: " + waited.error().message());
    return failure(kStageVerify, "staged binary timed out on --version");
  }
  auto code = child->reap();
  if (!code) return failure(kStageVerify, "staged binary would not run: " + code.error().message());
  std::string text = utf8_or_empty(child->take_stdout().read_to_end()) + " " +
                     utf8_or_empty(child->take_stderr().read_to_end());
  // Success needs exit 0 and the version text anywhere in stdout or stderr, e.g. "zav 1.4.2" for
  // "1.4.2". Output that is not UTF-8 counts as empty.
  if (*code == 0 && text.find(version) != std::string::npos) return {};
  return failure(kStageVerify, "staged binary reported " + json_quote(trim_unicode_whitespace(text)) + " (exit " +
                                   std::to_string(*code) + "), expected " + version);
}

Result<void, UpdateError> swap_into_place(const fs::path& staged, const fs::path& target, const std::string& version,
                                          std::chrono::milliseconds limit) {
  fs::path dir = target.parent_path();
  if (dir.empty()) return failure(kStageSwap, "no parent directory for " + shown(target));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failure(kStageSwap, "cannot access " + shown(dir) + ": " + ec.message());
  std::string name = target.filename().string();
  // For target "/x/zav" these are "/x/zav.new" and "/x/zav.old".
  fs::path fresh = dir / (name + ".new");
  fs::path old = dir / (name + ".old");
  std::error_code ignored;
  // Whatever an earlier run or someone else left at the name goes, unread: a
  // link planted there would choose the file the new program is written to.
  fs::remove(fresh, ignored);
  // The new program is written with mode rwxr-xr-x.
  auto copied = platform::copy_to_new_file(staged, fresh,
                                           fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  if (!copied) return failure(kStageSwap, "could not write " + shown(fresh) + ": " + copied.error().message());
  // A stale .old is cleared so that the link below can be made at that name.
  fs::remove(old, ignored);
  // The old copy stays beside the target as a second name of the same file
  // (a copy where links are not possible), so the target itself never moves.
  bool had_target = fs::exists(target, ignored);
  if (had_target) {
    fs::create_hard_link(target, old, ec);
    // The copy starts with a cleared error code, so only its own failure counts.
    if (ec) fs::copy_file(target, old, ec = {});
    if (ec) {
      fs::remove(fresh, ignored);
      fs::remove(old, ignored);
      return failure(kStageSwap, "could not install to " + shown(target) + ": " + ec.message());
    }
  }
  // Rename replaces the target in one step, so the name holds either the old program or the new
  // one.
  fs::rename(fresh, target, ec);
  if (ec) {
    fs::remove(fresh, ignored);
    fs::remove(old, ignored);
    return failure(kStageSwap, "could not install to " + shown(target) + ": " + ec.message());
  }
  // A second trial runs the program at its final name.
  if (auto first = trial_run(target, version, limit); !first) {
    if (!had_target) {
      // Nothing to restore: the install goes back to having no program.
      fs::remove(target, ignored);
      return failure(kStageSwap, "installed binary failed its first run: " + first.error().detail);
    }
    // Renaming .old back over target undoes the swap; an error here is ignored.
    fs::rename(old, target, ignored);
    return failure(kStageSwap, "installed binary failed its first run, previous version restored: " +
                                   first.error().detail);
  }
  return {};
}

void remove_old_binary(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) return;
  std::string name = target.filename().string();
  fs::path old = dir / (name + ".old");
  std::error_code ec;
  // When the target is gone but .old exists, an interrupted swap is undone by renaming .old back;
  // otherwise .old is a leftover and is removed.
  if (!fs::exists(target, ec) && fs::exists(old, ec))
    fs::rename(old, target, ec);
  else
    fs::remove(old, ec);
  // The .new name is removed in either case.
  fs::remove(dir / (name + ".new"), ec);
}

Result<int, UpdateError> self_update(const SelfUpdateRun& run) {
  int64_t now = now_unix_secs();
  // Whatever this run finds, nothing an earlier one staged is kept for good.
  clean_staging(now);
  // A background run stops here when the check period has not passed since the last check.
  if (run.background && !update_check_due(load_update_state().last_check_at, now, run.check_period_secs)) return 0;
  std::optional<std::string> version;
  auto outcome = update_steps(run, now, version);
  if (outcome) return outcome;
  // Every failure is recorded, with the version tried when it is known, so a later command can
  // tell of it.
  record_update_error(version, outcome.error());
  // A background run reports success even after a failure; only a foreground run returns the
  // error.
  if (run.background) return 0;
  return outcome;
}

}  // namespace zav::tools
