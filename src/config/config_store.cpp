#include <atomic>
#include <chrono>

#include "config/config.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace zav {
namespace fs = std::filesystem;
namespace {

// The display forms of the store's two failures; the cause stays underneath.
Error read_error(const std::string& detail) { return Error(detail).with_context("Could not read config: " + detail); }
Error parse_error(const std::string& detail) {
  return Error(detail).with_context("Could not parse config: " + detail);
}

// One section of a fresh load, as stored.
template <class Section>
Result<Section> load_section(Section Config::*section) {
  auto loaded = load_config();
  if (!loaded) return std::move(loaded).error();
  return std::move(*loaded).*section;
}

Result<Config> read_config_file();

// How long a change waits for another process's change to config.json; a
// change is a read and a write, so a longer wait means a holder that hangs.
constexpr std::chrono::seconds kConfigLockWait{10};

// Every zav process of the user takes the state folder's lock around its
// load-change-save: without it, a change read before another process saved
// (the nudge count after a token refresh, say) would write the older tokens
// back. A change that cannot have the lock does not go ahead: unlocked, it
// could undo another's change unseen.
Result<platform::HeldFileLock> lock_config_changes() {
  fs::path dir = config_dir();
  // The same failure and text as the save that would follow.
  if (auto created = platform::create_private_folders(dir); !created) return read_error(created.error().message());
  auto held = platform::lock_folder(dir, kConfigLockWait);
  if (!held) {
    Error cause = std::move(held).error();
    std::string text = "could not lock " + dir.string() + ": " + cause.message();
    return std::move(cause).with_context(std::move(text));
  }
  return held;
}

// A whole load-change-save. Its read belongs to the update, not to the
// settings a command goes by, so it is not counted as a load.
template <class Change>
Status change_config(Change&& change) {
  auto held = lock_config_changes();
  if (!held) return std::move(held).error();
  auto loaded = read_config_file();
  if (!loaded) return std::move(loaded).error();
  change(*loaded);
  return save_config(*loaded);
}

// Loads of config.json in this process: the one observable sign that a command
// reads its configuration once.
std::atomic<uint64_t> g_config_loads{0};

Result<Config> read_config_file() {
  fs::path path = config_path();
  // Anything that cannot be examined counts as no file: the defaults.
  if (!platform::path_metadata_readable(path)) return default_config();
  auto text = platform::read_regular_file(path);
  if (!text) return read_error(text.error().message());
  if (!is_valid_utf8(*text)) return read_error("stream did not contain valid UTF-8");
  auto parsed = parse_config(*text);
  if (!parsed) return parse_error(parsed.error().message());
  return parsed;
}

std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

fs::path config_path() {
  if (auto dir = platform::env_var("ZAV_CONFIG_DIR"); dir && !dir->empty()) return fs::path(*dir) / "config.json";
  if (auto home = platform::profile_dir()) return *home / ".zav" / "config.json";
  return fs::path(".zav") / "config.json";
}

fs::path config_dir() {
  fs::path parent = config_path().parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool config_exists() { return platform::path_metadata_readable(config_path()); }

uint64_t config_load_count() { return g_config_loads.load(); }

Result<Config> load_config() {
  ++g_config_loads;
  return read_config_file();
}

Status save_config(const Config& config) {
  Status written = write_file_atomically(config_path(), render_config(config));
  if (!written) return read_error(written.error().message());
  return written;
}

uint64_t unix_time_secs() { return unix_secs_at(std::chrono::system_clock::now()); }

uint64_t unix_secs_at(std::chrono::system_clock::time_point when) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

Result<std::optional<LastBuild>> load_last_build() { return load_section(&Config::last_build); }
Result<McpConfig> load_mcp_tokens() { return load_section(&Config::mcp); }
Result<BuildConfig> load_build_config() { return load_section(&Config::build); }
Result<DebugConfig> load_debug_config() { return load_section(&Config::debug); }
Result<DeviceConfig> load_default_device() { return load_section(&Config::default_device); }
Result<DiagnosisConfig> load_diagnosis_config() { return load_section(&Config::diagnosis); }
Result<DiagnosisConfig> read_stored_platform_tokens() {
  auto read = read_config_file();
  if (!read) return std::move(read).error();
  return std::move(*read).diagnosis;
}

Status update_config(const std::function<void(Config&)>& change) { return change_config(change); }

Status set_last_build(const std::string& path, const std::string& kind, int64_t built_at) {
  return change_config([&](Config& c) { c.last_build = LastBuild{path, kind, built_at}; });
}
Status set_mcp_tokens(const std::string& access_token, const std::string& refresh_token) {
  return change_config([&](Config& c) {
    c.mcp.access_token = access_token;
    c.mcp.refresh_token = refresh_token;
  });
}
Status clear_mcp_tokens() {
  return change_config([](Config& c) { c.mcp = McpConfig{}; });
}
Status set_platform_tokens(const std::string& access_token, const std::string& refresh_token) {
  return change_config([&](Config& c) {
    c.diagnosis.access_token = access_token;
    c.diagnosis.refresh_token = refresh_token;
  });
}
Status clear_platform_tokens() {
  return change_config([](Config& c) {
    c.diagnosis.access_token.reset();
    c.diagnosis.refresh_token.reset();
  });
}
Status set_build_board(const std::optional<std::string>& board) {
  return change_config([&](Config& c) { c.build.board = board; });
}
Status set_build_backend(const std::string& backend) {
  return change_config([&](Config& c) { c.build.backend = backend; });
}
Status set_default_device(const std::string& port, const std::string& board, const std::string& fqbn,
                          uint32_t baud) {
  return change_config([&](Config& c) {
    c.default_device = DeviceConfig{non_empty(port), non_empty(board), non_empty(fqbn), baud};
  });
}

}  // namespace zav
