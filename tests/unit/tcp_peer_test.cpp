// How far a peer of this machine has read, seen from the other end of the
// connection: over IPv4, IPv6 and an IPv4 client of a dual-stack server.
#include "platform/tcp_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zav::platform {
namespace {

// Closes its descriptor when the scope ends, so an ASSERT that returns early from a case leaves no
// socket open. A -1 from a failed socket() is skipped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Builds a loopback address of either family inside sockaddr_storage, which is large enough for
// both. Port 0 lets bind pick a free port.
sockaddr_storage loopback(int family, uint16_t port) {
  sockaddr_storage stored{};
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(stored);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(stored);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = in6addr_loopback;
  }
  return stored;
}

socklen_t size_of(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

TEST(TcpPeer, APeerOnThisMachineIsSeenReadingWhatItTakes) {
  struct Case {
    const char* what;
    int server_family;
    int client_family;
  } cases[] = {
      {"IPv4", AF_INET, AF_INET},
      {"IPv6", AF_INET6, AF_INET6},
      {"an IPv4 client of a dual-stack server", AF_INET6, AF_INET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fd listener{::socket(c.server_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_storage bound = loopback(c.server_family, 0);
    // For the dual-stack case the IPv6 listener must also accept IPv4. So IPV6_V6ONLY is turned
    // off and the address is widened to any, since the IPv6 loopback address takes no IPv4
    // connection.
    if (c.server_family != c.client_family) {
      int off = 0;
      ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      reinterpret_cast<sockaddr_in6&>(bound).sin6_addr = in6addr_any;
    }
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&bound), size_of(c.server_family)), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    // Reads back the port that bind chose for port 0, so the client knows where to connect.
    socklen_t bound_size = sizeof bound;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &bound_size);
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);  // same place in both forms

    Fd client{::socket(c.client_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_storage target = loopback(c.client_family, port);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&target), size_of(c.client_family)), 0);
    Fd served{::accept(listener.fd, nullptr, nullptr)};
    ASSERT_GE(served.fd, 0);

    const std::string sent(100000, 's');
    // MSG_DONTWAIT makes the send fail rather than block if the 100000 bytes do not fit at once,
    // and the assertion requires all of them to be taken.
    ASSERT_EQ(::send(served.fd, sent.data(), sent.size(), MSG_DONTWAIT), static_cast<ssize_t>(sent.size()));
    // Bytes waiting in the client's receive queue are not counted; only what recv takes is.
    EXPECT_EQ(local_peer_bytes_read(served.fd), 0u) << "arrived is not read";
    char taken[1000];
    // MSG_WAITALL returns only once all 1000 bytes are taken, so the expected count is exact. The
    // next read of 300 brings the total to 1300.
    ASSERT_EQ(::recv(client.fd, taken, sizeof taken, MSG_WAITALL), 1000);
    EXPECT_EQ(local_peer_bytes_read(served.fd), 1000u);
    ASSERT_EQ(::recv(client.fd, taken, 300, MSG_WAITALL), 300);
    EXPECT_EQ(local_peer_bytes_read(served.fd), 1300u);
    // And the other way round: the server has read nothing of the client.
    EXPECT_EQ(local_peer_bytes_read(client.fd), 0u);
  }
}

// Both an unconnected socket and an invalid descriptor give no value rather than zero.
TEST(TcpPeer, NothingIsToldOfASocketWithoutAPeer) {
  Fd unconnected{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  EXPECT_FALSE(local_peer_bytes_read(unconnected.fd).has_value());
  EXPECT_FALSE(local_peer_bytes_read(-1).has_value());
}

}  // namespace
}  // namespace zav::platform
