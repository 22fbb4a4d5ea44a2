// The update lock: exclusive creation, and take-over of a stale lock.
#include "tools/upkeep/update_lock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/process_stamp.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// The content is three short numbers.
constexpr size_t kLockTextLimit = 128;

// The lock's age from its own modification time (a link's, never what it
// points to: a link to nowhere would otherwise hold updates off for good);
// none when there is no lock.
std::optional<int64_t> lock_age(int64_t now) {
  auto modified = platform::entry_modified_secs(update_lock_path());
  if (!modified) return std::nullopt;
  return now - *modified;
}

std::string lock_text(const platform::ProcessStamp& holder, int64_t now) {
  std::string text = std::to_string(holder.pid) + " " + std::to_string(now);
  if (holder.started) text += " " + std::to_string(*holder.started);
  return text;
}

// The holder the lock names: "{pid} {time}", then its start time when the
// holder could read it; a line end after it is allowed. None when the lock
// names no process, or is no regular file we could read without waiting.
std::optional<platform::ProcessStamp> lock_holder() {
  auto read = platform::read_regular_file(update_lock_path(), platform::AtName::refuse_link, kLockTextLimit);
  if (!read) return std::nullopt;
  std::string_view text = *read;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string_view> words;
  for (size_t blank; (blank = text.find(' ')) != std::string_view::npos; text.remove_prefix(blank + 1))
    words.push_back(text.substr(0, blank));
  words.push_back(text);
  if (words.size() != 2 && words.size() != 3) return std::nullopt;
  return platform::stamp_from_words(words[0], words.size() == 3 ? std::optional(words[2]) : std::nullopt);
}

// A lock an hour old, or one whose holder has ended: no update runs under it.
// A lock that names no holder is a writer's killed between creating and
// writing it (or not ours at all), stale once that short moment is long past.
// None when the lock's age cannot be read (most often: there is no lock).
std::optional<bool> lock_stale(int64_t now) {
  auto age = lock_age(now);
  if (!age) return std::nullopt;
  if (*age >= kStaleLockSecs) return true;
  auto holder = lock_holder();
  if (!holder) return *age >= kUnnamedLockGraceSecs;
  return !platform::process_runs(*holder);
}

}  // namespace

fs::path update_lock_path() { return config_dir() / "update.lock"; }

bool acquire_update_lock(int64_t now) {
  std::error_code ec;
  fs::create_directories(config_dir(), ec);
  if (ec) return false;
  std::string content = lock_text(platform::current_process_stamp(), now);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto created = platform::create_new_file(update_lock_path(), content);
    if (!created) return false;
    if (*created == platform::CreateNew::created) return true;
    auto stale = lock_stale(now);
    if (!stale || !*stale) return false;
    fs::remove(update_lock_path(), ec);
  }
  return false;
}

void release_update_lock() {
  std::error_code ec;
  fs::remove(update_lock_path(), ec);
}

bool update_lock_fresh(int64_t now) {
  auto stale = lock_stale(now);
  return stale && !*stale;
}

}  // namespace zav::tools
