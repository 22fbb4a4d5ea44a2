#include "mcp_server/adapters/cloud_tool_error.h"

namespace zav::mcp {

std::string sign_in_needed_text(std::string_view what) {
  return "ERROR: " + std::string(what) + " — " + kSignInHint;
}

std::string format_cloud_tool_error(const Error& error) {
  if (error.kind() == ErrorKind::unauthenticated) return sign_in_needed_text(error.message());
  return "ERROR: " + error.message();
}

}  // namespace zav::mcp
