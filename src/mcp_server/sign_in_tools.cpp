// The platform sign-in tools; they arrive with the platform client.
#include "mcp_server/mcp_server.h"

namespace zav::mcp {

// Each sign-in tool ignores any parameters it is given and answers only with not_available_text
// for its own tool name.
std::string McpServer::authenticate(AuthLoginParams) { return not_available_text("authenticate"); }

std::string McpServer::complete_authentication(CompleteAuthParams) { return not_available_text("complete_authentication"); }

// Tools without parameters take the same path; each passes the same name its catalogue entry gets
// by stringifying the method.
std::string McpServer::auth_clear() { return not_available_text("auth_clear"); }

std::string McpServer::auth_reconnect(AuthLoginParams) { return not_available_text("auth_reconnect"); }

std::string McpServer::auth_logout() { return not_available_text("auth_logout"); }

std::string McpServer::auth_status() { return not_available_text("auth_status"); }

}  // namespace zav::mcp
