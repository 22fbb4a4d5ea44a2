#pragma once
// The optional Bearer check in front of /mcp.

#include <optional>
#include <string>
#include <string_view>

#include "config/config_snapshot.h"

namespace zav::mcp {

// Whether ZAV_MCP_REQUIRE_AUTH is on; read anew at every call.
bool is_mcp_auth_required();

// The token of an Authorization header value: the text after "Bearer ",
// unchanged; nullopt when the value has a byte other than tab or visible
// ASCII, lacks that exact prefix, or has nothing after it.
std::optional<std::string> presented_bearer_token(std::optional<std::string_view> authorization);

// Whether the token equals the MCP access token or the platform access token
// of the request's snapshot; compared in constant time. None is accepted when
// config.json could not be read.
bool bearer_token_accepted(const std::optional<std::string>& token, const ConfigSnapshot& snapshot);

// The 401 answer's WWW-Authenticate value for the server at `base_url`.
std::string bearer_challenge(const std::string& base_url);

inline constexpr const char* kUnauthorizedBody = "{\"error\":\"unauthorized\"}";

}  // namespace zav::mcp
