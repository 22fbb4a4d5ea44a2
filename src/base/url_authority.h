#pragma once
// The host and port part of an http:// address, as a client must read it.

#include <cstdint>
#include <string>
#include <string_view>

namespace zav {

// "host:port"; an IPv6 literal goes in brackets ("[::1]:3010"), or its last
// group would read as the port. A host given in brackets stays as it is.
std::string url_authority(std::string_view host, uint16_t port);

}  // namespace zav
