/*
 * Runs the bench checks behind `zav doctor` and turns them into report lines. run_doctor_checks
 * builds the list in a fixed order: one tool check per build back end, then esptool, the config
 * file, the synced Arduino library, the attached board, the account mode, the local MCP server,
 * the Claude Desktop registration and the update state. Each check is passed, warning or failure,
 * with an optional hint. All tool probes share one time limit, read once per run. The parsing,
 * rendering and age helpers are public, and status reuses account_mode and build_age_text.
 */
#include "commands/doctor_checks.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <system_error>

#include "base/unicode_trim.h"
#include "commands/backend_words.h"
#include "commands/local_mcp.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/version.h"
#include "mcp_server/adapters/build_words.h"
#include "mcp_server/process/probe.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/boards/boards.h"
#include "tools/build/build_backend.h"
#include "tools/build/c_sdk.h"
#include "tools/run/runner.h"
#include "tools/upkeep/semver.h"

namespace zav {
namespace fs = std::filesystem;

namespace {

// A back end's tool: found, else a failure when its back end is the active
// one and a warning otherwise.
DoctorCheck backend_tool_check(const tools::BuildBackend& backend, bool active, uint64_t limit) {
  // A tool found without a location shows only its version; otherwise the location follows in
  // parentheses.
  if (auto found = backend.probe_tool(limit)) {
    if (!found->location) return DoctorCheck::passed(found->version);
    return DoctorCheck::passed(fmt::format("{}  ({})", found->version, *found->location));
  }
  const BackendWords& words = backend_words(backend.kind());
  if (active) return DoctorCheck::failure(words.missing_active, words.missing_active_hint);
  return DoctorCheck::warning(words.missing_inactive, words.missing_inactive_hint);
}

// The version comes from find_esptool. The PATH is then searched for esptool.py, then esptool; if
// neither is found, the location is shown as the python module. A missing esptool is only a
// warning when the active back end bundles its own.
DoctorCheck esptool_check(bool bundled, uint64_t limit) {
  if (auto version = tools::find_esptool(limit)) {
    std::string where = "python -m esptool";
    if (auto found = platform::find_executable("esptool.py"))
      where = found->string();
    else if (auto plain = platform::find_executable("esptool"))
      where = plain->string();
    return DoctorCheck::passed(fmt::format("{}  ({})", *version, where));
  }
  if (bundled)
    return DoctorCheck::warning("esptool not found on PATH  (optional — bundled inside PlatformIO)",
                                "No action needed under the PlatformIO backend");
  return DoctorCheck::failure("esptool not found", "Run: pip install esptool");
}

DoctorCheck config_check(const ConfigSnapshot& snapshot) {
  std::string path = config_path().string();
  // Existence is checked before the load error, so a missing file reads "not found" and not
  // "unreadable".
  if (!config_exists()) return DoctorCheck::failure("Config not found", "Run: zav init");
  if (snapshot.load_error)
    return DoctorCheck::failure("Config unreadable: " + snapshot.load_error->message(), "Fix or delete " + path);
  return DoctorCheck::passed("Config found at " + path);
}

// An unreadable meta file counts as empty text, which gives no entries and the not-synced warning.
// The stale warning is asked for only when entries exist.
DoctorCheck c_sdk_check(uint64_t limit) {
  fs::path meta_file = tools::arduino_libraries_dir(limit) / ".zav_sync_meta";
  auto text = platform::read_file(meta_file);
  auto meta = parse_sync_meta(text ? std::string_view(*text) : std::string_view());
  return sync_check(meta, meta.empty() ? std::nullopt : mcp::stale_c_sdk_warning(limit));
}

DoctorCheck board_check() {
  auto boards = tools::detect_usb_boards();
  if (boards.empty()) return DoctorCheck::warning("No recognised board detected", "Plug in a board and run `zav init`");
  return DoctorCheck::passed(fmt::format("Device detected: {} on {}", boards.front().name, boards.front().port));
}

DoctorCheck account_check(const ConfigSnapshot& snapshot) {
  switch (account_mode(snapshot)) {
    case AccountMode::signed_in: return DoctorCheck::passed("Signed in to the zav platform");
    case AccountMode::offline: return DoctorCheck::passed("Offline mode — cloud features off (`zav auth login` re-enables)");
    case AccountMode::local: break;
  }
  return DoctorCheck::passed("Local mode (default) — cloud features off (`zav auth login` enables)");
}

DoctorCheck mcp_check() {
  std::string host = local_mcp_host();
  uint16_t port = local_mcp_port();
  if (mcp::probe_mcp_server(host, port))
    return DoctorCheck::passed(fmt::format("MCP server running on http://{}:{}/mcp", host, port));
  return DoctorCheck::failure("MCP server not running", "Run `zav mcp` (or re-run `zav init`) to start it");
}

}  // namespace

// The active back end is picked out by address, so it must be the same object that build_backends
// lists.
std::vector<DoctorCheck> run_doctor_checks(const ConfigSnapshot& snapshot) {
  const tools::BuildBackend& active = tools::build_backend_for(snapshot.backend);
  uint64_t limit = tools::probe_time_limit_secs();
  std::vector<DoctorCheck> checks;
  for (const tools::BuildBackend* backend : tools::build_backends())
    checks.push_back(backend_tool_check(*backend, backend == &active, limit));
  checks.push_back(esptool_check(active.bundles_esptool(), limit));
  checks.push_back(config_check(snapshot));
  checks.push_back(c_sdk_check(limit));
  checks.push_back(board_check());
  checks.push_back(account_check(snapshot));
  checks.push_back(mcp_check());
  checks.push_back(claude_desktop_check(claude_desktop_config_path()));
  checks.push_back(update_check(tools::load_update_state(), tools::detect_install_channel(), tools::now_unix_secs()));
  return checks;
}

// Passed checks print a tick and never their hint. Others print a warning sign or a cross, then
// the hint on its own arrow line when one is set.
std::string render_checks(const std::vector<DoctorCheck>& checks) {
  std::string text;
  for (const DoctorCheck& check : checks) {
    if (check.ok) {
      text += "  ✓ " + check.label + "\n";
      continue;
    }
    text += (check.warn ? "  ⚠  " : "  ✗ ") + check.label + "\n";
    if (check.hint) text += "    → " + *check.hint + "\n";
  }
  return text;
}

// Splits each line at its first '=', so values may hold more: "version = 1.2=x" gives key
// "version" and value "1.2=x". Lines without '=' are skipped, and a repeated key keeps its last
// value.
std::map<std::string, std::string> parse_sync_meta(std::string_view text) {
  std::map<std::string, std::string> meta;
  for (const std::string& line : tools::split_lines(std::string(text))) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key(trim_unicode_whitespace(std::string_view(line).substr(0, eq)));
    meta[key] = std::string(trim_unicode_whitespace(std::string_view(line).substr(eq + 1)));
  }
  return meta;
}

DoctorCheck sync_check(const std::map<std::string, std::string>& meta, const std::optional<std::string>& stale) {
  if (meta.empty()) return DoctorCheck::warning("zav Arduino library not synced", "Run `zav install-deps` (or `zav init`)");
  // A missing key shows as "?": entries holding only version 1.4 give "zav lib 1.4 synced ?".
  auto value = [&](const char* key) {
    auto it = meta.find(key);
    return it == meta.end() ? std::string("?") : it->second;
  };
  std::string label = fmt::format("zav lib {} synced {}", value("version"), value("synced_at"));
  if (stale) return DoctorCheck::warning(label + " — " + *stale, "Re-sync the zav library");
  return DoctorCheck::passed(label);
}

fs::path claude_desktop_config_path() {
  fs::path folder = ".claude";
  // Without a profile directory, the path stays relative to the working directory.
  if (auto profile = platform::profile_dir()) folder = *profile / ".claude";
  return folder / "claude_desktop_config.json";
}

// Unreadable metadata, an unreadable file, invalid JSON and a missing entry each give a warning
// and never a failure. The entry counts as registered only when mcpServers is an object holding a
// non-null "zav".
DoctorCheck claude_desktop_check(const fs::path& file) {
  if (!platform::path_metadata_readable(file))
    return DoctorCheck::warning("Claude Desktop config not found (fine if you use the Claude Code CLI)",
                                "Run `zav init` to register, or add zav to Claude manually");
  auto text = platform::read_file(file);
  if (!text) return DoctorCheck::warning("Claude Desktop config unreadable: " + text.error().message(), "");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    return DoctorCheck::warning(std::string("Claude Desktop config invalid JSON: ") + e.what(), "Fix the file manually");
  }
  bool registered = false;
  if (document.is_object()) {
    auto servers = document.find("mcpServers");
    if (servers != document.end() && servers->is_object()) {
      auto zav = servers->find("zav");
      registered = zav != servers->end() && !zav->is_null();
    }
  }
  if (!registered)
    return DoctorCheck::warning("zav not in Claude Desktop config (fine if you use the Claude Code CLI)",
                                "Run `zav init` to register");
  return DoctorCheck::passed("Claude Desktop config OK  (" + file.string() + ")");
}

DoctorCheck update_check(const tools::UpdateState& state, tools::InstallChannel channel, int64_t now) {
  // A recorded self-update error is reported ahead of any version news.
  if (state.last_error)
    return DoctorCheck::warning(fmt::format("Update: last self-update failed at '{}': {}", state.last_error->stage,
                                            state.last_error->detail),
                                "Run `zav update` to retry with diagnostics");
  std::string when = "never checked yet";
  if (state.last_check_at > 0) {
    int64_t age = now - state.last_check_at;
    // A last check in the future is clamped to zero seconds.
    if (age < 0) age = 0;
    // Below 172800 seconds the age is shown in whole hours, else in whole days: 7200 gives
    // "checked 2h ago", and 200000 gives "checked 2d ago".
    when = age < 172800 ? fmt::format("checked {}h ago", age / 3600) : fmt::format("checked {}d ago", age / 86400);
  }
  if (state.latest_version && tools::is_newer(*state.latest_version, kVersion)) {
    // The wheel channel does not auto-update, so its hint points to reinstalling as a standalone
    // build.
    if (channel == tools::InstallChannel::wheel)
      return DoctorCheck::warning(
          fmt::format("Update: v{} available (you have v{}) — pip channel, auto-update off", *state.latest_version,
                      kVersion),
          fmt::format("Reinstall standalone: curl -fsSL {} | sh (Windows: irm {} | iex)", kInstallScriptUrl,
                      kInstallPowerShellScriptUrl));
    return DoctorCheck::warning(fmt::format("Update: v{} available (you have v{}) — background update pending",
                                            *state.latest_version, kVersion),
                                "Run `zav update` to install it now");
  }
  return DoctorCheck::passed(
      fmt::format("Update: {} · v{} up to date · {}", tools::channel_name(channel), kVersion, when));
}

// A saved access token outranks the offline flag, so a signed-in config always reads as signed in.
AccountMode account_mode(const ConfigSnapshot& snapshot) {
  if (snapshot.config.diagnosis.access_token) return AccountMode::signed_in;
  if (snapshot.offline) return AccountMode::offline;
  return AccountMode::local;
}

// Truncates to the largest unit that fits: 59 gives "59s ago", 3599 gives "59m ago", and 90000
// gives "1d ago".
std::string build_age_text(int64_t d) {
  if (d < 0) return "just now";
  if (d < 60) return fmt::format("{}s ago", d);
  if (d < 3600) return fmt::format("{}m ago", d / 60);
  if (d < 86400) return fmt::format("{}h ago", d / 3600);
  return fmt::format("{}d ago", d / 86400);
}

}  // namespace zav
