#include "platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/loopback_socket.h"

namespace zav::platform {
namespace {

using std::chrono::milliseconds;

using test::LoopbackSocket;

// Starts a connect to the port without waiting; true when it completed within `wait`.
bool connect_completes(uint16_t port, std::vector<int>& fds, milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  fds.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

TEST(Network, PortOpenOnAListener) {
  LoopbackSocket listener;
  ASSERT_EQ(::listen(listener.fd, 8), 0);
  EXPECT_TRUE(tcp_port_open("127.0.0.1", listener.port, milliseconds(2000), milliseconds(2000)));
}

TEST(Network, PortClosedWhenNothingListens) {
  LoopbackSocket bound_only;  // holds the port so nobody else listens on it
  EXPECT_FALSE(tcp_port_open("127.0.0.1", bound_only.port, milliseconds(2000), milliseconds(2000)));
}

TEST(Network, APeerThatNeverAnswersRunsOutOfTime) {
  // A listener that accepts nothing: once its queue is full the kernel drops
  // further handshakes silently, as a host that is not there does.
  LoopbackSocket listener;
  ASSERT_EQ(::listen(listener.fd, 0), 0);
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 32 && !full; ++i) full = !connect_completes(listener.port, fillers, milliseconds(200));
  ASSERT_TRUE(full) << "the loopback listener never filled its queue";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_port_open("127.0.0.1", listener.port, milliseconds(300), milliseconds(2000)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  for (int fd : fillers) ::close(fd);
}

TEST(Network, NumericAddressesResolveToThemselves) {
  auto found = resolve_ipv4("127.0.0.1", milliseconds(2000));
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(resolve_ipv4("::1", milliseconds(2000)).value_or({"x"}).empty());
}

TEST(Network, NeighbourTableHasItsHeader) {
  auto table = read_neighbour_table();
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(table->rfind("IP address", 0), 0u);
}

}  // namespace
}  // namespace zav::platform
