#pragma once
// Whether a connection comes from this machine's loopback address.

#include <boost/asio/ip/address.hpp>

namespace zav::mcp {

// 127.0.0.0/8 and ::1, also when an IPv4 peer reaches an IPv6 socket as
// "::ffff:127.x.y.z".
bool is_loopback_peer(const boost::asio::ip::address& address);

}  // namespace zav::mcp
