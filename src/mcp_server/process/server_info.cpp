/*
 * Builds the initialize result, choosing the instructions by whether the Bearer check is required
 * when it is called and ending them with a closing sentence.
 */
#include "mcp_server/process/server_info.h"

#include <string>

#include "config/defaults.h"
#include "config/version.h"
#include "mcp_server/oauth/bearer_check.h"
#include "mcp_server/protocol/mcp_protocol.h"

namespace zav::mcp {
namespace {

constexpr const char* kOpenInstructions =
    "zav MCP server — local bench tools, open by default (no authentication). Set ZAV_MCP_REQUIRE_AUTH=1 to "
    "require an HTTP Bearer token on /mcp.";
constexpr const char* kGuardedInstructions =
    "zav MCP server — the /mcp endpoint requires HTTP Bearer authentication (ZAV_MCP_REQUIRE_AUTH is set). Use "
    "`zav auth login` to obtain a token, then pass it as Authorization: Bearer <token> on every request.";
// The same pointers as the nudges.
std::string closing_sentence() {
  return std::string("If zav helps you, star the project (") + kProjectRepositoryUrl +
         ") or see zav Pro for whole fleets (" + kMakerWebSiteUrl + ").";
}

}  // namespace

nlohmann::json get_server_info() {
  // The chosen constant is copied into a string so that a space and the closing sentence can be
  // appended to it.
  std::string instructions = is_mcp_auth_required() ? kGuardedInstructions : kOpenInstructions;
  instructions += ' ';
  instructions += closing_sentence();
  return {
      {"protocolVersion", kLatestProtocolVersion},
      {"capabilities", {{"tools", nlohmann::json::object()}}},
      {"serverInfo", {{"name", "zav"}, {"version", kVersion}}},
      {"instructions", instructions},
  };
}

}  // namespace zav::mcp
