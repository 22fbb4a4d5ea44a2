/*
 * Works out where the local MCP server listens: a fixed host, a port from the environment with a
 * fallback, and both joined into the URL.
 */
#include "commands/local_mcp.h"

#include <charconv>

#include "base/unicode_trim.h"
#include "base/url_authority.h"
#include "config/defaults.h"
#include "platform/environment.h"

namespace zav {

std::string local_mcp_host() { return kDefaultMcpHost; }

uint16_t local_mcp_port() {
  auto text = platform::env_var("ZAV_LOCAL_MCP_PORT");
  if (!text) return kDefaultMcpPort;
  std::string_view trimmed = trim_unicode_whitespace(*text);
  uint32_t port = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), port);
  // Trailing text such as "80x" leaves end short of the end. Reading into 32 bits lets 70000 be
  // seen and refused instead of wrapping.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || port == 0 || port > 65535)
    return kDefaultMcpPort;
  return static_cast<uint16_t>(port);
}

std::string local_mcp_url() {
  return "http://" + url_authority(local_mcp_host(), local_mcp_port()) + "/mcp";
}

}  // namespace zav
