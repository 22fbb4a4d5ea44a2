/*
 * Builds the default configuration and renders a Config as indented JSON text. render_config
 * writes the top-level object at two spaces through ObjectWriter. section() renders each nested
 * object into its own string at four spaces, and that string is passed in as a finished member
 * value. Absent optional strings become null, booleans true or false, and numbers bare decimal
 * text; last_build is either a whole object or null.
 */
#include "config/config.h"
#include "config/defaults.h"
#include "base/json_text.h"

namespace zav {
namespace {

std::string quote(const std::string& text) { return json_quote(text); }

// An absent value is written as JSON null, so it stays distinct from a stored empty string.
std::string quote(const std::optional<std::string>& text) { return text ? quote(*text) : "null"; }

std::string flag(bool value) { return value ? "true" : "false"; }

// Writes one object's members, one per line, at `indent` spaces.
class ObjectWriter {
 public:
  // The brace opens on construction, so calls must run in order: construct, then member() any
  // number of times, then close() exactly once.
  ObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += "{"; }
  void member(const char* key, const std::string& value) {
    // Only the first member goes without a leading comma, so the object never ends with a trailing
    // comma.
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(static_cast<size_t>(indent_), ' ');
    out_ += '"';
    // The key is written unescaped and the value verbatim, so callers pass literal keys and values
    // already encoded as JSON (quote, flag, to_string or a section string).
    out_ += key;
    out_ += "\": ";
    out_ += value;
  }
  void close() {
    out_ += "\n";
    // The closing brace sits two spaces left of the members. With indent 4, members start at
    // column 4 and the brace at column 2, in line with the top-level key that holds the object.
    out_.append(static_cast<size_t>(indent_ - 2), ' ');
    out_ += "}";
  }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

// Renders at indent 4 because each section sits one level inside the top object's indent of 2.
template <class Fn>
std::string section(Fn&& fill) {
  std::string out;
  ObjectWriter w(out, 4);
  fill(w);
  w.close();
  return out;
}

}  // namespace

DeviceConfig default_device_config() { return DeviceConfig{}; }

DiagnosisConfig default_diagnosis_config() {
  DiagnosisConfig d;
  d.server_url = kDefaultPlatformUrl;
  d.frontend_url = kDefaultPlatformUrl;
  return d;
}

AgentConfig default_agent_config() {
  AgentConfig a;
  a.server_url = kDefaultAgentUrl;
  a.local_mcp_url = kDefaultLocalMcpUrl;
  return a;
}

Config default_config() {
  Config c;
  // The stored format version is written as a quoted string.
  c.version = "1";
  c.diagnosis = default_diagnosis_config();
  c.agent = default_agent_config();
  return c;
}

std::string render_config(const Config& c) {
  std::string out;
  ObjectWriter top(out, 2);
  top.member("version", quote(c.version));
  top.member("default_device", section([&](ObjectWriter& w) {
               w.member("port", quote(c.default_device.port));
               w.member("board", quote(c.default_device.board));
               w.member("fqbn", quote(c.default_device.fqbn));
               // The baud rate is an unquoted JSON number, unlike the text fields around it.
               w.member("baud", std::to_string(c.default_device.baud));
             }));
  top.member("diagnosis", section([&](ObjectWriter& w) {
               w.member("server_url", quote(c.diagnosis.server_url));
               w.member("frontend_url", quote(c.diagnosis.frontend_url));
               w.member("access_token", quote(c.diagnosis.access_token));
               w.member("refresh_token", quote(c.diagnosis.refresh_token));
             }));
  top.member("mcp", section([&](ObjectWriter& w) {
               w.member("access_token", quote(c.mcp.access_token));
               w.member("refresh_token", quote(c.mcp.refresh_token));
             }));
  top.member("agent", section([&](ObjectWriter& w) {
               w.member("server_url", quote(c.agent.server_url));
               w.member("local_mcp_url", quote(c.agent.local_mcp_url));
               w.member("project_id", quote(c.agent.project_id));
             }));
  top.member("build", section([&](ObjectWriter& w) {
               w.member("backend", quote(c.build.backend));
               w.member("board", quote(c.build.board));
             }));
  top.member("debug", section([&](ObjectWriter& w) {
               w.member("openocd_path", quote(c.debug.openocd_path));
               w.member("gdb_path", quote(c.debug.gdb_path));
               w.member("openocd_config", quote(c.debug.openocd_config));
               w.member("interface", quote(c.debug.interface));
             }));
  top.member("policy", section([&](ObjectWriter& w) {
               w.member("enabled", flag(c.policy.enabled));
               w.member("min_support", std::to_string(c.policy.min_support));
             }));
  top.member("offline", flag(c.offline));
  // Without a last build the member is the literal null rather than an empty object.
  top.member("last_build", c.last_build ? section([&](ObjectWriter& w) {
                             w.member("path", quote(c.last_build->path));
                             w.member("kind", quote(c.last_build->kind));
                             w.member("built_at", std::to_string(c.last_build->built_at));
                           })
                                        : std::string("null"));
  top.member("nudge_count", std::to_string(c.nudge_count));
  top.member("update", section([&](ObjectWriter& w) { w.member("auto", flag(c.update.auto_update)); }));
  // The text ends at the closing brace, with no trailing newline.
  top.close();
  return out;
}

}  // namespace zav
