#pragma once
// How far the peer of a TCP connection has read, when the peer is a socket of
// this machine: the system's socket diagnostics show its receiving side.

#include <cstdint>
#include <optional>

namespace zav::platform {

// The bytes that the program at the other end of a connected TCP socket has
// read of what this end sent it; nullopt when its socket is not one of this
// machine's that the system shows (a peer elsewhere, or no socket
// diagnostics). Counts only ever grow while the connection lasts.
std::optional<uint64_t> local_peer_bytes_read(int socket);

}  // namespace zav::platform
