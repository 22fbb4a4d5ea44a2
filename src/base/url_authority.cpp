#include "base/url_authority.h"

namespace zav {

std::string url_authority(std::string_view host, uint16_t port) {
  // Only an IPv6 literal holds a colon; names and IPv4 addresses never do.
  bool bare_v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string text = bare_v6 ? "[" + std::string(host) + "]" : std::string(host);
  return text + ":" + std::to_string(port);
}

}  // namespace zav
