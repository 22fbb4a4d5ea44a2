// update.json: its record, its text, its load and best-effort save; the due rule.
#include "tools/upkeep/update_state.h"

#include "base/json_text.h"
#include "base/strict_json.h"
#include "config/config.h"
#include "platform/files.h"

namespace zav::tools {
namespace {

using strict_json::WhenMissing;

// Built once, on the first call, and shared after that. In an error record, stage, detail and at
// must be present. The error's version and every UpdateState field fall back to their defaults
// when missing.
const strict_json::Record<UpdateState>& state_record() {
  static const strict_json::Record<UpdateState> record = [] {
    strict_json::Record<UpdateErrorRecord> error("UpdateErrorRecord");
    error.optional_text("version", &UpdateErrorRecord::version, WhenMissing::use_default)
        .text("stage", &UpdateErrorRecord::stage, WhenMissing::fail)
        .text("detail", &UpdateErrorRecord::detail, WhenMissing::fail)
        .i64("at", &UpdateErrorRecord::at, WhenMissing::fail);
    strict_json::Record<UpdateState> r("UpdateState");
    r.i64("last_check_at", &UpdateState::last_check_at, WhenMissing::use_default)
        .optional_text("latest_version", &UpdateState::latest_version, WhenMissing::use_default)
        .optional_text("updated_to", &UpdateState::updated_to, WhenMissing::use_default)
        .optional_text("notified_version", &UpdateState::notified_version, WhenMissing::use_default)
        .optional_record("last_error", &UpdateState::last_error, error, WhenMissing::use_default)
        .flag("error_surfaced", &UpdateState::error_surfaced, WhenMissing::use_default);
    return r;
  }();
  return record;
}

// An absent text is written as the bare JSON null, so parse_update_state reads it back as absent.
std::string quoted(const std::optional<std::string>& text) { return text ? json_quote(*text) : "null"; }

std::string render_error(const UpdateErrorRecord& e) {
  return "{\n    \"version\": " + quoted(e.version) + ",\n    \"stage\": " + json_quote(e.stage) +
         ",\n    \"detail\": " + json_quote(e.detail) + ",\n    \"at\": " + std::to_string(e.at) + "\n  }";
}

}  // namespace

std::string render_update_state(const UpdateState& s) {
  return "{\n  \"last_check_at\": " + std::to_string(s.last_check_at) +
         ",\n  \"latest_version\": " + quoted(s.latest_version) + ",\n  \"updated_to\": " + quoted(s.updated_to) +
         ",\n  \"notified_version\": " + quoted(s.notified_version) +
         ",\n  \"last_error\": " + (s.last_error ? render_error(*s.last_error) : "null") +
         ",\n  \"error_surfaced\": " + (s.error_surfaced ? "true" : "false") + "\n}";
}

Result<UpdateState> parse_update_state(std::string_view text) { return strict_json::read_record(text, state_record()); }

std::filesystem::path update_state_path() { return config_dir() / "update.json"; }

// A missing file, an unreadable one, or text that fails the strict record all give the default
// state, so a damaged update.json resets every field.
UpdateState load_update_state() {
  auto text = platform::read_regular_file(update_state_path());
  if (!text) return {};
  return parse_update_state(*text).value_or(UpdateState{});
}

void save_update_state(const UpdateState& state) {
  (void)platform::write_file_atomically(update_state_path(), render_update_state(state));
}

// Reloads the file and replaces only last_error, keeping the check and version fields.
// error_surfaced goes back to false so the new failure is shown once.
void record_update_error(const std::optional<std::string>& version, const UpdateError& error) {
  UpdateState state = load_update_state();
  state.last_error = UpdateErrorRecord{version, error.stage, error.detail, now_unix_secs()};
  state.error_surfaced = false;
  save_update_state(state);
}

int64_t now_unix_secs() { return static_cast<int64_t>(unix_time_secs()); }

bool update_check_due(int64_t last_check_at, int64_t now, int64_t period_secs) {
  // A clock set back before the last check, or a check stamped far ahead,
  // must not overflow the subtraction.
  if (now < last_check_at) return false;
  // After the guard the difference is never negative. The unsigned subtraction gives the exact gap
  // even where the signed one would overflow. For example, last check 100, now 3700 and period
  // 3600 give 3600, so the check is due.
  return static_cast<uint64_t>(now) - static_cast<uint64_t>(last_check_at) >=
         static_cast<uint64_t>(period_secs);
}

}  // namespace zav::tools
