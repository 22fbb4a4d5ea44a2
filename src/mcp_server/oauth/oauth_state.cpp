#include "mcp_server/oauth/oauth_state.h"

#include <algorithm>

namespace zav::mcp {
namespace {
constexpr size_t kMaxRegisteredUris = 100;
}

void OAuthState::register_redirect_uris(const std::vector<std::string>& uris) {
  std::lock_guard lock(registered_mutex_);
  for (const std::string& uri : uris) {
    std::erase(registered_, uri);
    registered_.push_back(uri);
  }
  if (registered_.size() > kMaxRegisteredUris)
    registered_.erase(registered_.begin(), registered_.end() - static_cast<long>(kMaxRegisteredUris));
}

bool OAuthState::redirect_uri_registered(const std::string& uri) const {
  std::lock_guard lock(registered_mutex_);
  return std::find(registered_.begin(), registered_.end(), uri) != registered_.end();
}

std::string oauth_base_url(const std::string& host, uint16_t port) {
  // A bare IPv6 address would run into the port: "http://::1:3010".
  bool bare_v6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return "http://" + (bare_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace zav::mcp
