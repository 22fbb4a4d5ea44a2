#pragma once
// update.lock: at most one self-update per state folder. The file is created
// only when absent and names its holder ("{pid} {time} {start}"). A lock is a
// crashed holder's, and is taken over, once the holder no longer runs or the
// lock is an hour old; a lock that names no holder after a short grace.

#include <cstdint>
#include <filesystem>

namespace zav::tools {

// A lock this many seconds old or more is stale.
inline constexpr int64_t kStaleLockSecs = 3601;
// A lock that names no running or ended holder (empty, unreadable, not a
// regular file) is stale this many seconds after it was made.
inline constexpr int64_t kUnnamedLockGraceSecs = 30;

std::filesystem::path update_lock_path();

// True when this process now holds the lock. Never fails: every failure
// answers false.
bool acquire_update_lock(int64_t now);
// Deletes the lock; only its holder calls this.
void release_update_lock();

// A lock exists that is not stale: an update is running.
bool update_lock_fresh(int64_t now);

}  // namespace zav::tools
