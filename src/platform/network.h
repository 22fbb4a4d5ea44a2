#pragma once
// The host's network as the Raspberry Pi probe sees it: adapters with their
// IPv4 addresses, the neighbour (ARP) table, host-name resolution and TCP port
// checks. Resolution and connects each run under a time-limit, since a dead
// resolver or a silent peer would otherwise hold the caller for minutes.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::platform {

// One network interface of the host, in the system's listing order.
struct NetworkInterface {
  std::string name{};
  bool loopback = false;
  bool admin_up = false;  // switched on
  bool running = false;   // switched on and carrying a link
  std::vector<std::string> ipv4{};  // dotted texts, in the system's order
};

Result<std::vector<NetworkInterface>> list_network_interfaces();

// The neighbour table as the system prints it (/proc/net/arp): a header line,
// then one line per entry with the address and the hardware address.
Result<std::string> read_neighbour_table();

// The IPv4 addresses (dotted texts, the resolver's order, repeats kept) that
// the system resolver gives for the host; IPv6 results are left out. Fails
// when the host does not resolve or the resolver has not answered in `limit`.
Result<std::vector<std::string>> resolve_ipv4(const std::string& host, std::chrono::milliseconds limit);

// Resolves the host within `resolve_limit`, then tries each address in the
// resolver's order with a TCP connect limited to `connect_limit`; the first
// connection that opens is closed at once and the answer is true.
bool tcp_port_open(const std::string& host, uint16_t port, std::chrono::milliseconds connect_limit,
                   std::chrono::milliseconds resolve_limit);

}  // namespace zav::platform
