// `zav mcp` as a real child: start-up, announcement, refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

// Whether something accepts connections on [::1]:port.
bool ipv6_loopback_port_open(uint16_t port) {
  // The socket is opened close-on-exec, so a server child started later cannot inherit it. A
  // failed socket() leaves fd negative, and the result then reads as closed rather than as an
  // error.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  // A blocking connect succeeds only if some process listens on [::1]:port, whatever that process
  // is. A refusal or any other failure reads as not open. The descriptor is closed on every path,
  // so polling this in a loop leaks nothing.
  bool open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  return open;
}

// Each test gets a fresh bench and a loopback port picked when the fixture is built.
class McpServe : public ::testing::Test {
 protected:
  // argv[0] is the zav binary and the given arguments follow it. The child gets the bench's
  // environment and root, and the test owns the returned handle for as long as it keeps it.
  std::unique_ptr<ServerChild> start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{zav_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ServerChild>(argv, bench.env, bench.root());
  }
  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  // The port as text, used both on the command line and in the announcement lines the tests
  // expect.
  std::string p = std::to_string(port);
};

TEST_F(McpServe, AnnouncesItsAddressAndServes) {
  auto server = start({"mcp", "--port", p});
  ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"service":"zav"})");
  // The announcement is the first stderr line, and stdout must stay empty while serving.
  EXPECT_EQ(server->stderr_line(std::chrono::seconds(5)), "zav MCP server listening on http://127.0.0.1:" + p + "/mcp\n");
  EXPECT_EQ(server->stdout_text(), "");
}

TEST_F(McpServe, SecondServerOnTheSameAddressStepsAside) {
  auto server = start({"mcp", "--port", p});
  ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20)));
  ProcessResult second = bench.run({"mcp", "--port", p});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "zav MCP server already running on http://127.0.0.1:" + p + "/mcp\n");
  EXPECT_EQ(second.err, "");
  // A zero timeout only polls, so this checks that the first server is still running after the
  // second one stepped aside.
  EXPECT_FALSE(server->wait_for_exit(std::chrono::milliseconds(0)).has_value());
}

// A bare listener that is not zav is enough for a second start to report "already running" and
// exit 0. The listener is closed only after that run returns.
TEST_F(McpServe, AnyListenerOnTheAddressCountsAsARunningServer) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ProcessResult run = bench.run({"mcp", "--port", p});
  ::close(listener);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "zav MCP server already running on http://127.0.0.1:" + p + "/mcp\n");
}

// Bound but not listening, the port refuses connections, so it does not count as a running server.
// The server's own bind then fails, and it exits 1 with the system's message on stderr and nothing
// on stdout.
TEST_F(McpServe, PortHeldWithoutListeningFailsWithTheSystemsReason) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ProcessResult run = bench.run({"mcp", "--port", p});
  ::close(holder);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: Address already in use (os error 98)\n");
}

// Without ZAV_MCP_REQUIRE_AUTH, a non-loopback host is refused before anything listens, which is
// why the port stays closed. With it set, the same host is served, and a POST to /mcp carrying no
// bearer token gets 401.
TEST_F(McpServe, AddressBeyondLoopbackNeedsTheBearerCheck) {
  ProcessResult refused = bench.run({"mcp", "--host", "0.0.0.0", "--port", p});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("error: refusing to serve on 0.0.0.0: ", 0), 0u) << refused.err;
  EXPECT_FALSE(loopback_port_open(port));

  bench.env["ZAV_MCP_REQUIRE_AUTH"] = "1";
  auto server = start({"mcp", "--host", "0.0.0.0", "--port", p});
  ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  EXPECT_EQ(server->stderr_line(std::chrono::seconds(5)), "zav MCP server listening on http://0.0.0.0:" + p + "/mcp\n");
  httplib::Client client("127.0.0.1", port);
  auto unauthorized = client.Post("/mcp", "{}", "application/json");
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->status, 401);
}

TEST_F(McpServe, LoopbackNamesNeedNoBearerCheck) {
  auto server = start({"mcp", "--host", "localhost", "--port", p});
  ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  // The announcement keeps the host name exactly as given.
  EXPECT_EQ(server->stderr_line(std::chrono::seconds(5)), "zav MCP server listening on http://localhost:" + p + "/mcp\n");
}

// "http://::1:3010/mcp" would name port 1 of host ":" to any client.
TEST_F(McpServe, AnIPv6HostIsWrittenInBrackets) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto server = start({"mcp", "--host", "::1", "--port", p});
  // Each round waits at most 20 ms for the child to exit, so the loop ends after about 20 seconds.
  // It fails at once, showing stderr, if the server dies before [::1] accepts connections.
  for (int i = 0; i < 1000 && !ipv6_loopback_port_open(port); ++i) {
    ASSERT_FALSE(server->wait_for_exit(std::chrono::milliseconds(20)).has_value()) << server->stderr_text();
  }
  ASSERT_TRUE(ipv6_loopback_port_open(port)) << server->stderr_text();
  EXPECT_EQ(server->stderr_line(std::chrono::seconds(5)), "zav MCP server listening on http://[::1]:" + p + "/mcp\n");

  // The running check must also bracket the host in its message.
  ProcessResult second = bench.run({"mcp", "--host", "::1", "--port", p});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "zav MCP server already running on http://[::1]:" + p + "/mcp\n");
}

}  // namespace
}  // namespace zav::test
