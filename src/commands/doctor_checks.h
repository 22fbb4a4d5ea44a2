#pragma once
// The doctor's checks of the bench, each one outcome with its label and hint,
// and the pieces of them that read files and clocks, kept apart for tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/update_state.h"

namespace zav {

struct DoctorCheck {
  std::string label;
  std::optional<std::string> hint;
  bool ok = false;
  bool warn = false;

  static DoctorCheck passed(std::string label) { return {std::move(label), std::nullopt, true, false}; }
  static DoctorCheck warning(std::string label, std::string hint) {
    return {std::move(label), std::move(hint), false, true};
  }
  static DoctorCheck failure(std::string label, std::string hint) {
    return {std::move(label), std::move(hint), false, false};
  }
  bool failed() const { return !ok && !warn; }
};

// The checks, in report order: each back end's tool first.
std::vector<DoctorCheck> run_doctor_checks(const ConfigSnapshot& snapshot);

// The report's lines after the back-end line.
std::string render_checks(const std::vector<DoctorCheck>& checks);

// "key=value" lines; later lines win; lines without "=" are skipped.
std::map<std::string, std::string> parse_sync_meta(std::string_view text);
DoctorCheck sync_check(const std::map<std::string, std::string>& meta, const std::optional<std::string>& stale);
DoctorCheck claude_desktop_check(const std::filesystem::path& file);
DoctorCheck update_check(const tools::UpdateState& state, tools::InstallChannel channel, int64_t now);

// Where Claude Desktop keeps its configuration: ".claude/claude_desktop_config.json"
// in the profile folder.
std::filesystem::path claude_desktop_config_path();

// How the bench talks to the platform, by the rule doctor and status share.
enum class AccountMode { signed_in, offline, local };
AccountMode account_mode(const ConfigSnapshot& snapshot);

// "just now", "{d}s ago", "{m}m ago", "{h}h ago" or "{d}d ago".
std::string build_age_text(int64_t age_secs);

}  // namespace zav
