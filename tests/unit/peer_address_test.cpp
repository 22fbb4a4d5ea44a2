#include "mcp_server/http/peer_address.h"

#include <gtest/gtest.h>

namespace zav::mcp {
namespace {

TEST(PeerAddress, OnlyLoopbackPeersCountAsThisMachine) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      // An IPv4 client of a server bound to "::".
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", false},
      {"10.55.0.2", false},
      {"192.168.1.20", false},
      {"0.0.0.0", false},
      {"::", false},
      {"fe80::1", false},
      {"128.0.0.1", false},
  };
  // Streaming the address names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(is_loopback_peer(boost::asio::ip::make_address(c.address)), c.loopback) << c.address;
}

}  // namespace
}  // namespace zav::mcp
