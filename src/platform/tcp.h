#pragma once
// TCP reachability and bind checks on the system resolver and sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::platform {

// Resolves "host:port", takes the first address only and opens a TCP
// connection to it within `timeout`; closes it at once. Any failure is false.
bool tcp_connects(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

// Resolves the host and tries to bind a listening socket to each address in the
// resolver's order, closing it again. Fails with the system's own message: the
// resolver's error, "could not resolve to any address", or the last bind error.
Status check_tcp_bindable(const std::string& host, uint16_t port);

// Whether every address the host text resolves to is a loopback address
// (127.0.0.0/8, ::1); nullopt when it does not resolve.
std::optional<bool> resolves_to_loopback_only(const std::string& host);

// The bytes written to a connected TCP socket that its peer has not yet
// acknowledged; nullopt when the system cannot tell.
std::optional<size_t> unacknowledged_bytes(int socket);

// The host without the brackets of the URL form of an IPv6 address ("[::1]"
// gives "::1"); any other text as it is.
std::string bare_host(const std::string& host);

}  // namespace zav::platform
