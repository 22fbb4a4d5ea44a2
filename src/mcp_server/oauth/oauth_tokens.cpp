/*
 * Mints and saves the MCP token pair, and checks a PKCE verifier against its S256 challenge.
 */
#include "mcp_server/oauth/oauth_tokens.h"

#include "config/config.h"
#include "mcp_server/oauth/random_token.h"
#include "platform/crypto.h"

namespace zav::mcp {

Result<McpTokenPair> mint_oauth_tokens() {
  McpTokenPair pair{random_token("zav_at_"), random_token("zav_rt_")};
  if (Status saved = set_mcp_tokens(pair.access_token, pair.refresh_token); !saved.ok()) return saved.error();
  return pair;
}

bool pkce_s256_matches(std::string_view verifier, std::string_view challenge) {
  platform::Sha256 hasher;
  // A hasher that failed to set up makes the check answer false, as a mismatch would.
  if (!hasher.ok()) return false;
  hasher.update(verifier);
  return platform::constant_time_equal(platform::base64url_unpadded(hasher.raw_digest()), challenge);
}

}  // namespace zav::mcp
