#pragma once
// The MCP token pair that the OAuth front hands to clients, and the PKCE check
// of a code's verifier.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::mcp {

struct McpTokenPair {
  std::string access_token;   // "zav_at_" and 64 hexadecimal digits
  std::string refresh_token;  // "zav_rt_" and 64 hexadecimal digits
};

// Mints a new pair and saves it as the configuration's MCP pair, replacing the
// one before. A pair that could not be saved is not given out: the Bearer
// check would refuse it.
Result<McpTokenPair> mint_oauth_tokens();

// Whether the unpadded base64url SHA-256 of `verifier` equals `challenge`.
bool pkce_s256_matches(std::string_view verifier, std::string_view challenge);

}  // namespace zav::mcp
