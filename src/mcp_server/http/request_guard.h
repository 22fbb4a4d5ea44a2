#pragma once
// Host and Origin checks applied to every route of the local server: a page in
// a browser must not reach the bench through DNS rebinding or a cross-site request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zav::mcp {

class RequestGuard {
 public:
  // Accepts the loopback names plus `served_host`, the host text the server
  // was started with, unless that is a wildcard address.
  explicit RequestGuard(const std::string& served_host);

  // The refusal text, or nullopt when the request may pass.
  std::optional<std::string> check(std::optional<std::string_view> host_header,
                                   std::optional<std::string_view> origin_header) const;

  bool host_allowed(std::string_view host_header) const;
  bool origin_allowed(std::string_view origin_header) const;

 private:
  bool name_allowed(std::string_view name) const;
  std::vector<std::string> names_;
};

inline constexpr const char* kHostRefusal = "Forbidden: Host header is not allowed";
inline constexpr const char* kOriginRefusal = "Forbidden: Origin header is not allowed";

}  // namespace zav::mcp
