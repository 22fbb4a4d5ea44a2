/*
 * Rewrites a cloud failure's text so a sign-in failure points to the sign-in tools.
 */
#include "mcp_server/cloud_tool_error.h"

#include "base/unicode_trim.h"

namespace zav::mcp {

std::string format_cloud_tool_error(std::string_view message) {
  if (message.find("run `zav auth login`") == std::string_view::npos) return "ERROR: " + std::string(message);
  // With no em dash, find returns npos and substr keeps the whole message.
  std::string_view part = message.substr(0, message.find("—"));
  return "ERROR: " + std::string(trim_unicode_whitespace(part)) + " — " + kSignInHint;
}

}  // namespace zav::mcp
