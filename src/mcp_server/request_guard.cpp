/*
 * Accepts a request only when its Host header, and its Origin header if one was sent, name a host
 * in a fixed list: the loopback names plus the served host unless that is a wildcard.
 * host_of_authority cuts a header down to its host, name_allowed compares it lowercased against
 * the list, and check runs the Host test before the Origin test, returning the matching refusal
 * text or nullopt to let the request through.
 */
#include "mcp_server/request_guard.h"

#include <algorithm>

#include "platform/tcp.h"

namespace zav::mcp {
namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<std::string> host_of_authority(const std::string& authority) {
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    std::string rest = authority.substr(close + 1);
    // For "[::1]:8080", close is 4 and rest ":8080" passes, giving "::1" without brackets.
    if (!rest.empty() && !(rest[0] == ':' && all_digits(rest.substr(1)))) return std::nullopt;
    return authority.substr(1, close - 1);
  }
  size_t colon = authority.find(':');
  if (colon == std::string::npos) return authority;
  // Two colons or more mean an unbracketed IPv6 address, taken whole with no port.
  if (authority.find(':', colon + 1) != std::string::npos) return authority;  // a bare IPv6 address
  // An empty or non-numeric port, as in "localhost:", makes the authority malformed.
  if (!all_digits(authority.substr(colon + 1))) return std::nullopt;
  return authority.substr(0, colon);
}

}  // namespace

RequestGuard::RequestGuard(const std::string& served_host) : names_{"localhost", "127.0.0.1", "::1"} {
  std::string served = lower(platform::bare_host(served_host));
  // A wildcard bind adds no name, leaving only the loopback names.
  bool wildcard = served.empty() || served == "0.0.0.0" || served == "::";
  if (!wildcard && std::find(names_.begin(), names_.end(), served) == names_.end()) names_.push_back(served);
}

bool RequestGuard::name_allowed(std::string name) const {
  name = lower(std::move(name));
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool RequestGuard::host_allowed(const std::string& host_header) const {
  auto host = host_of_authority(host_header);
  return host && name_allowed(*host);
}

bool RequestGuard::origin_allowed(const std::string& origin) const {
  std::string text = lower(origin);
  for (const char* scheme : {"http://", "https://"}) {
    std::string prefix = scheme;
    if (text.rfind(prefix, 0) != 0) continue;
    std::string authority = text.substr(prefix.size());
    // Any slash after the scheme, even a trailing one, refuses the origin.
    if (authority.find('/') != std::string::npos) return false;
    auto host = host_of_authority(authority);
    return host && name_allowed(*host);
  }
  return false;  // "null", other schemes and malformed origins
}

std::optional<std::string> RequestGuard::check(const std::optional<std::string>& host_header,
                                               const std::optional<std::string>& origin_header) const {
  if (!host_header || !host_allowed(*host_header)) return std::string(kHostRefusal);
  if (origin_header && !origin_allowed(*origin_header)) return std::string(kOriginRefusal);
  return std::nullopt;
}

}  // namespace zav::mcp
