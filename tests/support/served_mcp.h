#pragma once
// The real `zav mcp` as a child under load: a fixture that starts it within a
// bounded address space (and descriptor limit, when a test asks), its clients
// (a session of its own over HTTP), and what the tests read of it from
// outside: its memory and its side of the TCP connections.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {

extern const char* const kInitialize;

std::string health_request();

// The server's side of its TCP connections on `port`, from /proc/net/tcp:
// how many are open (established, or closed by the peer only) and how many
// bytes wait in them unread by the server.
struct ServerSockets {
  size_t open = 0;
  size_t unread = 0;
};
ServerSockets server_sockets(uint16_t port);

// Polls `done` every 50 ms for up to `limit`.
template <typename Check>
bool within(std::chrono::milliseconds limit, Check done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (done()) return true;
  return done();
}
template <typename Check>
bool within_30s(Check done) {
  return within(std::chrono::seconds(30), done);
}

// The address space every server here runs in: what it reserves for the
// stacks and heaps of all its threads, with room for more than twice the most
// these tests let it grow by. A server that runs away with memory fails its
// allocations there, and its test with them, long before the machine runs short.
constexpr size_t kServerAddressSpace = size_t{2} << 30;

// A client of its own session: initialize, then requests with its id.
struct ServedSession {
  explicit ServedSession(uint16_t port);
  nlohmann::json request(const std::string& body);
  httplib::Client client;
  std::string id;
};

class ServedMcp : public ::testing::Test {
 protected:
  void SetUp() override { start_server({.address_space = kServerAddressSpace}); }

  void start_server(ChildLimits limits);
  // The server's peak memory grew by less than `kib` since it was `peak_before`.
  void expect_peak_grew_less_than(long peak_before, long kib);
  void expect_still_answers();

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::unique_ptr<ServerChild> server;
};

}  // namespace zav::test
