#pragma once
// The self-update's records in the state folder: update.json (what the last
// check found, what was installed, the last failure and whether it was shown),
// the failure value of every update stage, and when the next check is due.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::tools {

// The five stages, as they appear in errors and in update.json.
inline constexpr const char* kStageCheck = "check";
inline constexpr const char* kStageDownload = "download";
inline constexpr const char* kStageChecksum = "checksum";
inline constexpr const char* kStageVerify = "verify";
inline constexpr const char* kStageSwap = "swap";

struct UpdateError {
  std::string stage;
  std::string detail;
  bool operator==(const UpdateError&) const = default;
};

struct UpdateErrorRecord {
  std::optional<std::string> version;
  std::string stage;
  std::string detail;
  int64_t at = 0;
  bool operator==(const UpdateErrorRecord&) const = default;
};

struct UpdateState {
  int64_t last_check_at = 0;
  std::optional<std::string> latest_version;
  std::optional<std::string> updated_to;
  std::optional<std::string> notified_version;
  std::optional<UpdateErrorRecord> last_error;
  bool error_surfaced = false;
  bool operator==(const UpdateState&) const = default;
};

// The exact text of update.json: two-space indent, every key in declared
// order, absent values as null, no trailing newline.
std::string render_update_state(const UpdateState& state);
Result<UpdateState> parse_update_state(std::string_view text);

std::filesystem::path update_state_path();
// The empty state when the file is missing or unreadable.
UpdateState load_update_state();
// Best effort: a failure leaves the old file in place and says nothing.
void save_update_state(const UpdateState& state);
// Stores `error` as the last failure, not yet shown.
void record_update_error(const std::optional<std::string>& version, const UpdateError& error);

// The current time in whole Unix seconds (0 before 1970).
int64_t now_unix_secs();

// Whether `period_secs` have passed since the last check.
bool update_check_due(int64_t last_check_at, int64_t now, int64_t period_secs);

}  // namespace zav::tools
