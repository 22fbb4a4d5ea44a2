/*
 * Checks redirect URIs for the OAuth front by hand on string views. One check accepts only plain
 * http to a loopback host, another accepts any URI with a valid scheme for registration, and
 * redirect_back builds the browser's way back with a code.
 */
#include "mcp_server/oauth/oauth_redirect.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/ascii_text.h"
#include "tools/cloud/login_callback.h"

namespace zav::mcp {
namespace {

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // Space counts as blank, along with every byte below it and DEL.
    return b <= 0x20 || b == 0x7f;
  });
}

// Four decimal parts of at most 255, the first 127.
bool loopback_v4(std::string_view host) {
  int parts = 0;
  while (parts < 4) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    // Limiting a part to three digits keeps the parsed value at most 999 before the range check.
    if (!all_ascii_digits(part) || part.size() > 3) return false;
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && host.find('.') == std::string_view::npos;
}

bool loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host passes only as the literal "[::1]", with an optional digit port after it.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
      if (!all_ascii_digits(port)) return false;
    }
    return host == "[::1]";
  }
  // The first colon splits off the port, so a second colon ends up in the port and fails the digit
  // check.
  size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!all_ascii_digits(authority.substr(colon + 1))) return false;
  }
  return ascii_lower(host) == "localhost" || loopback_v4(host);
}

}  // namespace

bool is_loopback_http_uri(std::string_view uri) {
  if (has_blank_or_control(uri)) return false;
  if (ascii_lower(uri.substr(0, 7)) != "http://") return false;
  std::string_view rest = uri.substr(7);
  // A backslash ends the authority as well, like "/", "?" and "#".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  return authority.find('@') == std::string_view::npos && loopback_authority(authority);
}

bool registrable_redirect_uri(std::string_view uri) {
  if (uri.empty() || has_blank_or_control(uri) || uri.find('#') != std::string_view::npos) return false;
  size_t colon = uri.find(':');
  // A colon at 0 means an empty scheme, and a colon at the end leaves nothing after the scheme, so
  // "app:" is refused.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == uri.size()) return false;
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  std::string_view scheme = uri.substr(0, colon);
  return std::isalpha(static_cast<unsigned char>(scheme[0])) && std::all_of(scheme.begin(), scheme.end(), scheme_char);
}

std::string redirect_back(const std::string& redirect_uri, const std::string& code, const std::string& state) {
  const char* separator = redirect_uri.find('?') != std::string::npos ? "&" : "?";
  return redirect_uri + separator + "code=" + tools::url_encode(code) + "&state=" + tools::url_encode(state);
}

}  // namespace zav::mcp
