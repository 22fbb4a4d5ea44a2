/*
 * Tests an IPv4 or IPv6 peer address for loopback, turning an IPv4-mapped IPv6 address back into
 * IPv4 to test it.
 */
#include "mcp_server/http/peer_address.h"

namespace zav::mcp {

bool is_loopback_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace zav::mcp
