/*
 * Finds how many bytes the other end of a connected TCP socket has read, when that other end is a
 * socket on this machine. Both ends' addresses are read and turned into Endpoints, with an
 * IPv4-mapped IPv6 address folded to plain IPv4. The system's netlink socket diagnostics are then
 * asked for the socket whose source is the peer and whose destination is this end, which is the
 * peer's own socket. Its tcp_info gives the bytes received, less those still queued unread. A
 * failure at any step gives nullopt.
 */
#include "platform/tcp_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zav::platform {
namespace {

// An address and port in the layout the diagnostics request expects, so they can be copied into it
// unchanged.
struct Endpoint {
  int family = 0;
  uint16_t port = 0;       // network order
  uint32_t address[4]{};   // network order; an IPv4 address in the first word
};

// An IPv4 peer of a dual-stack socket shows as ::ffff:a.b.c.d; its own socket is an IPv4 one.
std::optional<Endpoint> endpoint_of(const sockaddr_storage& stored) {
  Endpoint end;
  if (stored.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(stored);
    end.family = AF_INET;
    end.port = in.sin_port;
    end.address[0] = in.sin_addr.s_addr;
    return end;
  }
  // Families other than IPv4 and IPv6, such as Unix sockets, have no TCP peer to look up.
  if (stored.ss_family != AF_INET6) return std::nullopt;
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(stored);
  end.port = in6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    end.family = AF_INET;
    std::memcpy(&end.address[0], &in6.sin6_addr.s6_addr[12], 4);
  } else {
    end.family = AF_INET6;
    std::memcpy(end.address, &in6.sin6_addr, sizeof end.address);
  }
  return end;
}

// The netlink header and the request, sent together as one datagram. nlmsg_len counts both parts.
struct Request {
  nlmsghdr header;
  inet_diag_req_v2 diag;
};

// The socket whose source is `peer` and destination `local`: the other end.
Request request_for(const Endpoint& peer, const Endpoint& local) {
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.diag.sdiag_family = static_cast<uint8_t>(peer.family);
  request.diag.sdiag_protocol = IPPROTO_TCP;
  // Asks for the tcp_info attribute. The flag's bit number is the attribute type minus one.
  request.diag.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  // Every TCP state is matched, so the lookup does not depend on the connection's current state.
  request.diag.idiag_states = ~0u;
  // The peer is the source and this end the destination. That reversal makes the match the peer's
  // socket, not this one.
  request.diag.id.idiag_sport = peer.port;
  request.diag.id.idiag_dport = local.port;
  std::memcpy(request.diag.id.idiag_src, peer.address, sizeof peer.address);
  std::memcpy(request.diag.id.idiag_dst, local.address, sizeof local.address);
  // With no cookie, the socket is matched by its addresses and ports alone.
  request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// What the answer tells of the socket: bytes received less those still waiting to be read.
std::optional<uint64_t> bytes_read_in(const char* answer, size_t size) {
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  // Only the first message is read. An error reply has a different type and gives nullopt.
  if (!NLMSG_OK(header, size) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  const auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(message) +
                                                          NLMSG_ALIGN(sizeof(inet_diag_msg)));
  // The payload must reach at least to the end of tcpi_bytes_received. A shorter tcp_info lacks
  // that field and is passed over.
  constexpr size_t kNeeded = offsetof(tcp_info, tcpi_bytes_received) + sizeof(uint64_t);
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(attribute) < kNeeded) continue;
    tcp_info info{};
    // Copies no more than the struct holds. A shorter payload leaves the remaining fields zero.
    std::memcpy(&info, RTA_DATA(attribute), std::min<size_t>(RTA_PAYLOAD(attribute), sizeof info));
    // idiag_rqueue is what the peer has received but not yet read. For example, 1000 received with
    // 200 queued gives 800 read. The check keeps the subtraction from wrapping.
    if (info.tcpi_bytes_received < message->idiag_rqueue) return std::nullopt;
    return info.tcpi_bytes_received - message->idiag_rqueue;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> local_peer_bytes_read(int socket) {
  sockaddr_storage local_address{}, peer_address{};
  socklen_t local_size = sizeof local_address, peer_size = sizeof peer_address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local_address), &local_size) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer_address), &peer_size) != 0)
    return std::nullopt;
  auto local = endpoint_of(local_address);
  auto peer = endpoint_of(peer_address);
  // Both ends must be of one family, because a single request carries one family.
  if (!local || !peer || local->family != peer->family) return std::nullopt;

  // SOCK_CLOEXEC keeps this descriptor out of any child process started meanwhile.
  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  Request request = request_for(*peer, *local);
  // The buffer is aligned so that reading it as an nlmsghdr is valid.
  alignas(nlmsghdr) char answer[8192];
  ssize_t got = -1;
  // The system answers within the send: nothing is waited for.
  if (::send(diag, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request))
    got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
  ::close(diag);
  // Zero or a failed recv means no answer arrived.
  if (got <= 0) return std::nullopt;
  return bytes_read_in(answer, static_cast<size_t>(got));
}

}  // namespace zav::platform
