#pragma once
// The OAuth endpoints with which an MCP client signs in to this server, the
// user's identity coming from the platform's web login: the discovery
// documents, client registration, the authorization endpoint, the callback of
// the platform's login page, and the token endpoint.

#include "mcp_server/http/route_table.h"

namespace zav::mcp {

// Adds the six OAuth routes (beside /health, which the front mounts itself).
void mount_oauth_routes(RouteTable& routes);

inline constexpr const char* kOAuthClientId = "zav-mcp";
// Clients authenticate with PKCE alone; registration hands out this
// placeholder, which nothing asks for or checks.
inline constexpr const char* kOAuthClientSecretPlaceholder = "unused";
inline constexpr int kOAuthTokenLifetimeSecs = 86400;

}  // namespace zav::mcp
