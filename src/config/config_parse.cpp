// Provisional reader: nlohmann-based, lenient on positions and messages. The
// strict reader replaces it.
#include <nlohmann/json.hpp>

#include "config/config.h"

namespace zav {
namespace {
using nlohmann::json;

void opt_text(const json& o, const char* key, std::optional<std::string>& out) {
  if (o.contains(key)) out = o[key].is_null() ? std::nullopt : std::optional<std::string>(o[key].get<std::string>());
}
template <class T>
void plain(const json& o, const char* key, T& out) {
  if (o.contains(key)) out = o[key].get<T>();
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_object()) return Error("invalid type, expected struct Config");
    if (!j.contains("version")) return Error("missing field `version`");
    if (!j.contains("default_device")) return Error("missing field `default_device`");
    Config c = default_config();
    c.version = j["version"].get<std::string>();
    const json& d = j["default_device"];
    opt_text(d, "port", c.default_device.port);
    opt_text(d, "board", c.default_device.board);
    opt_text(d, "fqbn", c.default_device.fqbn);
    plain(d, "baud", c.default_device.baud);
    if (j.contains("diagnosis")) {
      const json& s = j["diagnosis"];
      plain(s, "server_url", c.diagnosis.server_url);
      plain(s, "frontend_url", c.diagnosis.frontend_url);
      opt_text(s, "access_token", c.diagnosis.access_token);
      opt_text(s, "refresh_token", c.diagnosis.refresh_token);
    }
    if (j.contains("mcp")) {
      opt_text(j["mcp"], "access_token", c.mcp.access_token);
      opt_text(j["mcp"], "refresh_token", c.mcp.refresh_token);
    }
    if (j.contains("agent")) {
      plain(j["agent"], "server_url", c.agent.server_url);
      plain(j["agent"], "local_mcp_url", c.agent.local_mcp_url);
      opt_text(j["agent"], "project_id", c.agent.project_id);
    }
    if (j.contains("build")) {
      plain(j["build"], "backend", c.build.backend);
      opt_text(j["build"], "board", c.build.board);
    }
    if (j.contains("debug")) {
      opt_text(j["debug"], "openocd_path", c.debug.openocd_path);
      opt_text(j["debug"], "gdb_path", c.debug.gdb_path);
      opt_text(j["debug"], "openocd_config", c.debug.openocd_config);
      opt_text(j["debug"], "interface", c.debug.interface);
    }
    if (j.contains("policy")) {
      plain(j["policy"], "enabled", c.policy.enabled);
      plain(j["policy"], "min_support", c.policy.min_support);
    }
    plain(j, "offline", c.offline);
    if (j.contains("last_build") && !j["last_build"].is_null()) {
      const json& b = j["last_build"];
      c.last_build = LastBuild{b.at("path").get<std::string>(), b.at("kind").get<std::string>(),
                               b.at("built_at").get<int64_t>()};
    }
    plain(j, "nudge_count", c.nudge_count);
    if (j.contains("update")) plain(j["update"], "auto", c.update.auto_update);
    return c;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace zav
