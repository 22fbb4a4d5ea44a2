#include "mcp_server/adapters/cloud_tool_error.h"

#include "base/unicode_trim.h"

namespace zav::mcp {
namespace {

// The platform names this command in a failure when the user must sign in again.
constexpr std::string_view kSignInMarker = "run `zav auth login`";
constexpr std::string_view kEmDash = "—";

}  // namespace

std::string sign_in_needed_text(std::string_view what) {
  return "ERROR: " + std::string(what) + " — " + kSignInHint;
}

std::string format_cloud_tool_error(const Error& error) {
  if (error.kind() == ErrorKind::unauthenticated) return sign_in_needed_text(error.message());
  const std::string& text = error.message();
  if (text.find(kSignInMarker) == std::string::npos) return "ERROR: " + text;
  std::string_view before_dash = std::string_view(text).substr(0, text.find(kEmDash));
  return sign_in_needed_text(trim_unicode_whitespace(before_dash));
}

}  // namespace zav::mcp
