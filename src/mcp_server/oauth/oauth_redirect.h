#pragma once
// Where the authorization endpoint may send a browser back with a code: a
// loopback "http" address (any port or path), or a URI a client registered.
// Anything else would hand codes to whoever names a foreign address.

#include <string>
#include <string_view>

namespace zav::mcp {

// "http://" with the host "localhost", an address in 127.0.0.0/8 or "[::1]",
// an optional port, no user part, and no blank or control character anywhere.
bool is_loopback_http_uri(std::string_view uri);

// Whether a client may register `uri`: an absolute URI ("scheme:..."), no
// fragment, no blank or control character.
bool registrable_redirect_uri(std::string_view uri);

// `redirect_uri` with "code" and "state" added to its query ("?" or "&"
// before them), both percent-encoded.
std::string redirect_back(const std::string& redirect_uri, const std::string& code, const std::string& state);

}  // namespace zav::mcp
