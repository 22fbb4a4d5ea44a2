#include "mcp_server/oauth/oauth_state.h"

#include "base/url_authority.h"

namespace zav::mcp {

bool OAuthState::register_redirect_uris(const std::vector<std::string>& uris) {
  std::lock_guard lock(registered_mutex_);
  // What is new is gathered first, never more than the store has room for, so
  // that a refused list leaves the store as it was.
  std::set<std::string_view> added;
  size_t bytes = registered_bytes_;
  for (const std::string& uri : uris) {
    if (registered_.contains(uri) || added.contains(uri)) continue;
    bytes += uri.size();
    if (registered_.size() + added.size() >= limits.max_registered_uris || bytes > limits.max_registered_bytes)
      return false;
    added.insert(uri);
  }
  for (std::string_view uri : added) registered_.emplace(uri);
  registered_bytes_ = bytes;
  return true;
}

bool OAuthState::redirect_uri_registered(std::string_view uri) const {
  std::lock_guard lock(registered_mutex_);
  return registered_.contains(uri);
}

std::string oauth_base_url(const std::string& host, uint16_t port) { return "http://" + url_authority(host, port); }

}  // namespace zav::mcp
