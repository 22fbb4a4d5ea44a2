// The update lock: exclusive creation, and take-over of a stale lock.
#include "tools/update_lock.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "config/config.h"
#include "platform/exclusive_file.h"
#include "platform/process.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// The lock's age from its modification time; none when that cannot be read.
std::optional<int64_t> lock_age(int64_t now) {
  // The age is in whole seconds: the modification time is floored to seconds on the system clock
  // and subtracted from `now`, so `now` must be in seconds since the system clock's epoch. A
  // modification time after `now` gives a negative age, which counts as fresh.
  std::error_code ec;
  auto modified = fs::last_write_time(update_lock_path(), ec);
  if (ec) return std::nullopt;
  auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified));
  return now - static_cast<int64_t>(secs.time_since_epoch().count());
}

}  // namespace

fs::path update_lock_path() { return config_dir() / "update.lock"; }

bool acquire_update_lock(int64_t now) {
  std::error_code ec;
  fs::create_directories(config_dir(), ec);
  if (ec) return false;
  // The lock file holds the process id and `now`, for example "4242 1000".
  std::string content = std::to_string(platform::current_process_id()) + " " + std::to_string(now);
  // A stale lock is removed and creation is tried once more; if another process creates the lock
  // in between, the second try finds it fresh and gives false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto created = platform::create_new_file(update_lock_path(), content);
    if (!created) return false;
    if (*created == platform::CreateNew::created) return true;
    auto age = lock_age(now);
    // A lock whose age cannot be read is treated as held.
    if (!age || *age < kStaleLockSecs) return false;
    fs::remove(update_lock_path(), ec);
  }
  return false;
}

void release_update_lock() {
  std::error_code ec;
  fs::remove(update_lock_path(), ec);
}

bool update_lock_fresh(int64_t now) {
  // A missing lock has no age, so it is not fresh.
  auto age = lock_age(now);
  return age && *age < kStaleLockSecs;
}

}  // namespace zav::tools
