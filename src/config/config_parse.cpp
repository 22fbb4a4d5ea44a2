// config.json's records as the strict reader sees them: each key with its kind
// and what a file that leaves it out gets.
#include "config/config.h"
#include "base/strict_json.h"

namespace zav {
namespace {

using strict_json::Record;
using strict_json::WhenMissing;
// A missing key fails the whole read.
constexpr auto kFail = WhenMissing::fail;
// A missing key takes the record's default value.
constexpr auto kDefault = WhenMissing::use_default;
// Optional texts of these sections may be left out of an object, but the
// positional form must still hold them (null is fine).
constexpr auto kSlot = WhenMissing::use_default_in_object;

// Builds the sub-records first and attaches them to Config. At the top level only version and
// default_device are required. DeviceConfig, DiagnosisConfig, AgentConfig and Config are given
// default functions; the other records are built without one.
Record<Config> make_config_record() {
  Record<DeviceConfig> device("DeviceConfig", default_device_config);
  // Port, board and fqbn may be left out of an object but need a slot in the positional form; a
  // missing baud takes the default, 9600 in the struct.
  device.optional_text("port", &DeviceConfig::port, kSlot)
      .optional_text("board", &DeviceConfig::board, kSlot)
      .optional_text("fqbn", &DeviceConfig::fqbn, kSlot)
      .u32("baud", &DeviceConfig::baud, kDefault);

  Record<DiagnosisConfig> diagnosis("DiagnosisConfig", default_diagnosis_config);
  diagnosis.text("server_url", &DiagnosisConfig::server_url, kDefault)
      .text("frontend_url", &DiagnosisConfig::frontend_url, kDefault)
      .optional_text("access_token", &DiagnosisConfig::access_token, kSlot)
      .optional_text("refresh_token", &DiagnosisConfig::refresh_token, kSlot);

  Record<McpConfig> mcp("McpConfig");
  mcp.optional_text("access_token", &McpConfig::access_token, kSlot)
      .optional_text("refresh_token", &McpConfig::refresh_token, kSlot);

  Record<AgentConfig> agent("AgentConfig", default_agent_config);
  agent.text("server_url", &AgentConfig::server_url, kDefault)
      .text("local_mcp_url", &AgentConfig::local_mcp_url, kDefault)
      .optional_text("project_id", &AgentConfig::project_id, kDefault);

  Record<BuildConfig> build("BuildConfig");
  build.text("backend", &BuildConfig::backend, kDefault).optional_text("board", &BuildConfig::board, kDefault);

  Record<DebugConfig> debug("DebugConfig");
  debug.optional_text("openocd_path", &DebugConfig::openocd_path, kDefault)
      .optional_text("gdb_path", &DebugConfig::gdb_path, kDefault)
      .optional_text("openocd_config", &DebugConfig::openocd_config, kDefault)
      .optional_text("interface", &DebugConfig::interface, kDefault);

  Record<PolicyConfig> policy("PolicyConfig");
  policy.flag("enabled", &PolicyConfig::enabled, kDefault).u64("min_support", &PolicyConfig::min_support, kDefault);

  Record<UpdateConfig> update("UpdateConfig");
  update.flag("auto", &UpdateConfig::auto_update, kDefault);

  // Every LastBuild key is required: a last_build object lacking path, kind or built_at fails the
  // parse, while leaving out last_build itself takes the default.
  Record<LastBuild> last_build("LastBuild");
  last_build.text("path", &LastBuild::path, kFail)
      .text("kind", &LastBuild::kind, kFail)
      .i64("built_at", &LastBuild::built_at, kFail);

  Record<Config> config("Config", default_config);
  config.text("version", &Config::version, kFail)
      .record("default_device", &Config::default_device, device, kFail)
      .record("diagnosis", &Config::diagnosis, diagnosis, kDefault)
      .record("mcp", &Config::mcp, mcp, kDefault)
      .record("agent", &Config::agent, agent, kDefault)
      .record("build", &Config::build, build, kDefault)
      .record("debug", &Config::debug, debug, kDefault)
      .record("policy", &Config::policy, policy, kDefault)
      .flag("offline", &Config::offline, kDefault)
      .optional_record("last_build", &Config::last_build, last_build, kDefault)
      .u64("nudge_count", &Config::nudge_count, kDefault)
      .record("update", &Config::update, update, kDefault);
  return config;
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
  // The static is built on the first call, and C++ makes that initialization thread-safe. After
  // that it is only read, so concurrent parses share it.
  static const Record<Config> record = make_config_record();  // built once, read-only after
  return strict_json::read_record(text, record);
}

}  // namespace zav
