#include "mcp_server/oauth/oauth_state.h"

#include <algorithm>

#include "base/url_authority.h"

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

std::string oauth_base_url(const std::string& host, uint16_t port) { return "http://" + url_authority(host, port); }

}  // namespace zav::mcp
