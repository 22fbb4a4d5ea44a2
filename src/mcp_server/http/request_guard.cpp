/*
 * Takes the host out of Host and Origin values and matches it, ignoring case, against the allowed
 * names: the loopback names, plus the served host unless that is a wildcard. check tests Host
 * first, so a request with both headers bad gets the Host refusal. A missing Origin passes.
 */
#include "mcp_server/http/request_guard.h"

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "base/ascii_text.h"
#include "platform/tcp.h"

namespace zav::mcp {
namespace {

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<std::string_view> host_of_authority(std::string_view authority) {
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = authority.substr(close + 1);
    // Anything after the closing bracket other than a colon followed by digits, such as "[::1]x",
    // makes the authority malformed.
    if (!rest.empty() && !(rest[0] == ':' && all_ascii_digits(rest.substr(1)))) return std::nullopt;
    return authority.substr(1, close - 1);
  }
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return authority;
  // With two or more colons and no brackets, the whole text is taken as the host, port and all. So
  // "::1" matches a name, but "::1:8080" matches none.
  if (authority.find(':', colon + 1) != std::string_view::npos) return authority;  // a bare IPv6 address
  if (!all_ascii_digits(authority.substr(colon + 1))) return std::nullopt;
  return authority.substr(0, colon);
}

}  // namespace

RequestGuard::RequestGuard(const std::string& served_host) : names_{"localhost", "127.0.0.1", "::1"} {
  // The text is lowered so that the find below treats a served "LOCALHOST" as a name already
  // listed; the matching itself ignores case anyway.
  std::string served = ascii_lower(platform::bare_host(served_host));
  bool wildcard = served.empty() || served == "0.0.0.0" || served == "::";
  if (!wildcard && std::find(names_.begin(), names_.end(), served) == names_.end()) names_.push_back(served);
}

bool RequestGuard::name_allowed(std::string_view name) const {
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& known) { return boost::beast::iequals(known, name); });
}

bool RequestGuard::host_allowed(std::string_view host_header) const {
  auto host = host_of_authority(host_header);
  return host && name_allowed(*host);
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() < scheme.size() || !boost::beast::iequals(origin.substr(0, scheme.size()), scheme)) continue;
    std::string_view authority = origin.substr(scheme.size());
    // Any slash after the scheme, even a trailing one, refuses the origin.
    if (authority.find('/') != std::string_view::npos) return false;
    auto host = host_of_authority(authority);
    return host && name_allowed(*host);
  }
  return false;  // "null", other schemes and malformed origins
}

std::optional<std::string> RequestGuard::check(std::optional<std::string_view> host_header,
                                               std::optional<std::string_view> origin_header) const {
  // A missing Host header is refused, the same as one that names no allowed host.
  if (!host_header || !host_allowed(*host_header)) return std::string(kHostRefusal);
  if (origin_header && !origin_allowed(*origin_header)) return std::string(kOriginRefusal);
  return std::nullopt;
}

}  // namespace zav::mcp
