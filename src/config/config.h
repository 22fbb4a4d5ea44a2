#pragma once
// The configuration record stored in config.json, its defaults, its text form,
// and the store around it: where the file lives, load, save, section readers and
// setters. Every accessor reads the file again; every change is a whole
// load-change-save through a temporary sibling and a rename.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace zav {

struct DeviceConfig {
  std::optional<std::string> port;
  std::optional<std::string> board;
  std::optional<std::string> fqbn;
  uint32_t baud = 9600;
  bool operator==(const DeviceConfig&) const = default;
};

struct DiagnosisConfig {
  std::string server_url;    // the platform's base address by default
  std::string frontend_url;  // the same address by default
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  bool operator==(const DiagnosisConfig&) const = default;
};

struct McpConfig {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  bool operator==(const McpConfig&) const = default;
};

struct AgentConfig {
  std::string server_url;
  std::string local_mcp_url;
  std::optional<std::string> project_id;
  bool operator==(const AgentConfig&) const = default;
};

struct BuildConfig {
  std::string backend = "platformio";
  std::optional<std::string> board;
  bool operator==(const BuildConfig&) const = default;
};

struct DebugConfig {
  std::optional<std::string> openocd_path;
  std::optional<std::string> gdb_path;
  std::optional<std::string> openocd_config;
  std::optional<std::string> interface;
  bool operator==(const DebugConfig&) const = default;
};

struct PolicyConfig {
  bool enabled = true;
  uint64_t min_support = 3;
  bool operator==(const PolicyConfig&) const = default;
};

struct UpdateConfig {
  bool auto_update = true;  // key "auto"
  bool operator==(const UpdateConfig&) const = default;
};

struct LastBuild {
  std::string path;
  std::string kind;
  int64_t built_at = 0;
  bool operator==(const LastBuild&) const = default;
};

struct Config {
  std::string version;
  DeviceConfig default_device;
  DiagnosisConfig diagnosis;
  McpConfig mcp;
  AgentConfig agent;
  BuildConfig build;
  DebugConfig debug;
  PolicyConfig policy;
  bool offline = false;
  std::optional<LastBuild> last_build;
  uint64_t nudge_count = 0;
  UpdateConfig update;
  bool operator==(const Config&) const = default;
};

// Section defaults: the values a missing section or member takes.
DeviceConfig default_device_config();
DiagnosisConfig default_diagnosis_config();
AgentConfig default_agent_config();
Config default_config();

// The exact text of config.json (two-space indent, declared key order, no
// trailing newline). Never fails.
std::string render_config(const Config& config);
// Reads the whole text of config.json; the error is the reader's message with
// its position ("missing field `version` at line 1 column 2").
Result<Config> parse_config(std::string_view text);

// ---- the store ----
std::filesystem::path config_path();
std::filesystem::path config_dir();
bool config_exists();

// Errors carry the display forms "Could not read config: {}" and
// "Could not parse config: {}".
Result<Config> load_config();
// How many times this process has loaded config.json for its settings (tests
// count the loads of a command); the read inside a setter's update is not one.
uint64_t config_load_count();
Status save_config(const Config& config);

// The state files (config.json, policy.json, update.json, the board index
// cache) are all written through the platform's atomic write.
using platform::write_file_atomically;

uint64_t unix_time_secs();
// Whole seconds of `when` since the Unix epoch, the fraction dropped; 0 before it.
uint64_t unix_secs_at(std::chrono::system_clock::time_point when);

// Section readers.
Result<std::optional<LastBuild>> load_last_build();
Result<McpConfig> load_mcp_tokens();
Result<BuildConfig> load_build_config();
Result<DebugConfig> load_debug_config();
Result<DeviceConfig> load_default_device();
Result<DiagnosisConfig> load_diagnosis_config();
// The platform pair as stored this moment, for the token renewal, which must
// see a pair another process stored since the call took its snapshot. Like a
// setter's read it is not a load of the settings.
Result<DiagnosisConfig> read_stored_platform_tokens();

// Setters: load, change, save, ordered with every other zav process's changes
// (a lock on the folder that holds config.json).
Status update_config(const std::function<void(Config&)>& change);
Status set_last_build(const std::string& path, const std::string& kind, int64_t built_at);
Status set_mcp_tokens(const std::string& access_token, const std::string& refresh_token);
Status clear_mcp_tokens();
Status set_platform_tokens(const std::string& access_token, const std::string& refresh_token);
Status clear_platform_tokens();
Status set_build_board(const std::optional<std::string>& board);
Status set_build_backend(const std::string& backend);
Status set_default_device(const std::string& port, const std::string& board, const std::string& fqbn,
                          uint32_t baud);

}  // namespace zav
