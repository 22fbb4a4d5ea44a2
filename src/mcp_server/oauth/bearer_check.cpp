/*
 * Implements the optional Bearer check. It reads the environment switch, pulls the token out of an
 * Authorization header, compares the token with the two access tokens of a config snapshot, and
 * builds the 401 challenge text.
 */
#include "mcp_server/oauth/bearer_check.h"

#include "config/env_switch.h"
#include "platform/crypto.h"

namespace zav::mcp {
namespace {

// Equal in length and bytes, without a timing signal about where they differ.
bool same_secret(const std::string& presented, const std::optional<std::string>& stored) {
  // An absent stored token never matches, whatever the presented token is.
  return stored && platform::constant_time_equal(presented, *stored);
}

}  // namespace

bool is_mcp_auth_required() {
  static const std::string kName = "ZAV_MCP_REQUIRE_AUTH";  // asked at every request
  return env_switch_on(kName);
}

std::optional<std::string> presented_bearer_token(std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  // Tab is allowed; any other byte below 32 or above 126 rejects the whole header.
  for (unsigned char c : *authorization)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  constexpr std::string_view kPrefix = "Bearer ";
  // The prefix is case-sensitive, so "bearer x" is refused, and "Bearer " with nothing after it is
  // refused too.
  if (!authorization->starts_with(kPrefix) || authorization->size() == kPrefix.size()) return std::nullopt;
  return std::string(authorization->substr(kPrefix.size()));
}

bool bearer_token_accepted(const std::optional<std::string>& token, const ConfigSnapshot& snapshot) {
  // A snapshot with a load error accepts no token, even when its config holds tokens.
  if (!token || snapshot.load_error) return false;
  // Both comparisons run whatever the first gives.
  bool mcp = same_secret(*token, snapshot.config.mcp.access_token);
  bool platform = same_secret(*token, snapshot.config.diagnosis.access_token);
  return mcp || platform;
}

std::string bearer_challenge(const std::string& base_url) {
  return "Bearer realm=\"zav\", resource_metadata=\"" + base_url + "/.well-known/oauth-protected-resource\"";
}

}  // namespace zav::mcp
