// The real `zav mcp` under HTTP load that used to starve it: idle keep-alive
// connections, clients that send their headers a byte at a time, a chunked
// body far past the limit, many clients that announce large bodies and send
// little, a thousand that send large bodies all but whole, more slow heads
// than the server has descriptors, tool calls that hold their thread for
// seconds, a client that opens sessions by the thousand, and a board that
// floods its serial port. Each server runs within a bounded address space.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"
#include "support/raw_connection.h"
#include "support/sanitized_build.h"
#include "support/served_mcp.h"

namespace zav::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string fmt_hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

class McpHttpFront : public ServedMcp {};

TEST_F(McpHttpFront, IdleAndSlowClientsDoNotHoldUpANormalOne) {
  // 64 kept-alive connections that made one request and then sit idle.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->connected());
    ASSERT_TRUE(idle.back()->send_all(health_request()));
    ASSERT_NE(idle.back()->read_until(R"({"ok":true,"service":"zav"})").find("200 OK"), std::string::npos);
  }
  // 40 clients that send their request head one byte every two seconds.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_all(head.substr(0, 1)));
  }
  std::atomic<bool> done{false};
  std::atomic<int> slow_failures{0};
  std::thread trickle([&] {
    for (size_t at = 1; at < head.size() && !done; ++at) {
      for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& connection : slow)
        if (!connection->send_all(head.substr(at, 1))) ++slow_failures;
    }
  });

  auto start = Clock::now();
  ServedSession normal(port);
  json listed = normal.request(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  json called = normal.request(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"debug_stop","arguments":{}}})");
  auto elapsed = Clock::now() - start;
  done = true;
  trickle.join();

  EXPECT_EQ(normal.id.size(), 64u);
  EXPECT_EQ(listed["result"]["tools"].size(), 34u) << listed;
  EXPECT_EQ(called["result"]["content"][0]["text"], "OK: no active debug session") << called;
  // Well inside the 5 s in which idle connections are let go: nothing here
  // waited for them, nor for the slow heads (which may take 30 s).
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  EXPECT_EQ(slow_failures, 0);
  // The idle connections are still open and still served.
  for (auto& connection : idle) {
    ASSERT_TRUE(connection->send_all(health_request()));
    EXPECT_NE(connection->read_until(R"({"ok":true,"service":"zav"})").find("200 OK"), std::string::npos);
  }
}

TEST_F(McpHttpFront, ChunkedBodyPastTheLimitIs413AndTakesNoMemory) {
  const long peak_before = status_kib(server->pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  RawConnection connection(port);
  ASSERT_TRUE(connection.connected());
  std::string answer;
  std::thread reader([&] { answer = connection.read_until("\r\n\r\n"); });
  const std::string chunk_data(1024 * 1024, 'x');
  const std::string chunk = "100000\r\n" + chunk_data + "\r\n";
  bool sent = connection.send_all(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  size_t chunks = 0;
  for (; sent && chunks < 200; ++chunks) sent = connection.send_all(chunk);  // 200 MiB, until the server stops reading
  if (sent) connection.send_all("0\r\n\r\n");
  reader.join();

  EXPECT_EQ(answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << answer;
  expect_peak_grew_less_than(peak_before, 64 * 1024);
  expect_still_answers();
}

TEST_F(McpHttpFront, TrailerFarPastTheHeaderLimitIs431AndTakesNoMemory) {
  const long peak_before = status_kib(server->pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  RawConnection connection(port);
  ASSERT_TRUE(connection.connected());
  std::string answer;
  std::thread reader([&] { answer = connection.read_until("\r\n\r\n"); });
  const std::string body = kInitialize;
  bool sent = connection.send_all(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      fmt_hex(body.size()) + "\r\n" + body + "\r\n0\r\n");
  // 150 MiB of trailer fields of 1 KiB each, until the server stops reading.
  std::string fields;
  while (fields.size() < 1024 * 1024) fields += "X-Pad: " + std::string(1015, 'a') + "\r\n";
  for (size_t mib = 0; sent && mib < 150; ++mib) sent = connection.send_all(fields);
  if (sent) connection.send_all("\r\n");
  reader.join();

  EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
  expect_peak_grew_less_than(peak_before, 64 * 1024);
  expect_still_answers();
}

// Clients that each announce a body of the largest size and send one byte
// of it: what the server holds for each grows with what arrived, not with
// what it announced, and it is free again for the server once they close.
TEST_F(McpHttpFront, RequestsThatAnnounceLargeBodiesHoldOnlyWhatArrived) {
  constexpr size_t kClients = 2000;
  const long rss_before = status_kib(server->pid(), "VmRSS");
  const long peak_before = status_kib(server->pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  {
    const std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
        "Content-Length: 4194304\r\n\r\n{";
    std::vector<std::unique_ptr<RawConnection>> pending;
    for (size_t i = 0; i < kClients; ++i) {
      pending.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(pending.back()->connected()) << i;
      ASSERT_TRUE(pending.back()->send_all(head)) << i;
    }
    ServerSockets seen;
    EXPECT_TRUE(within_30s([&] {
      seen = server_sockets(port);
      return seen.open == kClients && seen.unread == 0;
    })) << "the server has " << seen.open << " connections with " << seen.unread << " bytes unread";
    expect_peak_grew_less_than(peak_before, 64 * 1024);
  }
  EXPECT_TRUE(within_30s([&] { return server_sockets(port).open == 0; }));
  const long rss_after = status_kib(server->pid(), "VmRSS");
  if (!kSanitizedBuild) {
    EXPECT_LT(rss_after - rss_before, 32 * 1024) << "RSS was " << rss_before << " KiB, " << rss_after << " KiB after";
  }
  expect_still_answers();
}

// A thousand clients that each send a 1 MiB body but for its last byte, as
// fast as the server takes it: the bodies held at once stay within the
// server's one total, the rest wait unread, /health and a new client are
// answered meanwhile, and the memory goes back once the clients close.
TEST_F(McpHttpFront, TrickledBodiesShareOneTotalWhileNewClientsAreServed) {
  constexpr size_t kClients = 1000;
  constexpr size_t kBody = size_t{1} << 20;
  const long rss_before = status_kib(server->pid(), "VmRSS");
  const long peak_before = status_kib(server->pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  {
    const std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
        "Content-Length: " + std::to_string(kBody) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(clients.back()->connected()) << i;
      ASSERT_TRUE(clients.back()->send_all(head)) << i;
    }
    // Until nothing more is taken for a second.
    const std::string block(64 * 1024, '[');
    std::vector<size_t> sent(kClients, 0);
    for (auto still = Clock::now(); Clock::now() - still < std::chrono::seconds(1);) {
      for (size_t i = 0; i < kClients; ++i) {
        const size_t left = kBody - 1 - sent[i];
        ssize_t n = left == 0 ? 0 : clients[i]->send_some(std::string_view(block).substr(0, std::min(left, block.size())));
        ASSERT_GE(n, 0) << "the server dropped client " << i;
        sent[i] += static_cast<size_t>(n);
        if (n > 0) still = Clock::now();
      }
    }

    auto start = Clock::now();
    expect_still_answers();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    start = Clock::now();
    ServedSession newcomer(port);
    EXPECT_EQ(newcomer.id.size(), 64u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    expect_peak_grew_less_than(peak_before, 320 * 1024);
  }
  // A body waiting for room reads nothing more, so its connection sees its
  // client gone only at the request's 30 s deadline; a loaded machine (the
  // sanitized build beside other tests) may take a while past it.
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return server_sockets(port).open == 0; }));
  const long rss_after = status_kib(server->pid(), "VmRSS");
  if (!kSanitizedBuild) {
    EXPECT_LT(rss_after - rss_before, 64 * 1024) << "RSS was " << rss_before << " KiB, " << rss_after << " KiB after";
  }
}

// Under a limit of 1,024 descriptors, 1,100 clients that send a request head
// a line a second: the slow heads that have waited longest make room for
// newcomers, /health and a new client are answered at once, and a tool that
// opens a port still finds a descriptor for it.
TEST_F(McpHttpFront, SlowHeadsPastTheDescriptorLimitLeaveNewClientsServed) {
  start_server({.address_space = kServerAddressSpace, .open_files = 1024});
  constexpr size_t kSlow = 1100;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (size_t i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->connected()) << i;
    ASSERT_TRUE(slow.back()->send_all("POST /mcp HTTP/1.1\r\n")) << i;
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int line = 0; !done; ++line) {
      for (auto& connection : slow) connection->send_some("X-Line-" + std::to_string(line) + ": slow\r\n");
      for (int wait = 0; wait < 10 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the server takes in what it can

  auto start = Clock::now();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(10));
  auto health = client.Get("/health");
  const auto health_took = Clock::now() - start;
  start = Clock::now();
  ServedSession newcomer(port);
  const auto newcomer_took = Clock::now() - start;
  // The descriptors kept free are there for the tools: a call that opens a
  // port works meanwhile.
  PtyPair board;
  board.send("hello");
  json captured = newcomer.request(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                        {"params", {{"name", "serial_read"},
                                                    {"arguments", {{"port", board.port()}, {"duration_ms", 500}}}}}}
                                       .dump());
  done = true;
  trickle.join();

  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_LT(health_took, std::chrono::seconds(2));
  EXPECT_EQ(newcomer.id.size(), 64u);
  EXPECT_LT(newcomer_took, std::chrono::seconds(2));
  EXPECT_EQ(captured["result"]["content"][0]["text"], "hello") << captured;
}

TEST_F(McpHttpFront, LongToolCallsLeaveOtherSessionsAnswering) {
  // More ten-second captures at once than the server has connection threads.
  constexpr int kLong = 5;
  std::vector<std::unique_ptr<PtyPair>> boards;
  std::vector<std::thread> holders;
  std::vector<json> held(kLong);
  std::vector<Clock::duration> held_for(kLong);
  std::atomic<int> finished{0};
  for (int i = 0; i < kLong; ++i) {
    boards.push_back(std::make_unique<PtyPair>());
    holders.emplace_back([&, i, port_name = boards.back()->port()] {
      ServedSession session(port);
      auto start = Clock::now();
      json args = {{"duration_ms", 10000}, {"port", port_name}};
      held[i] = session.request(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                                     {"params", {{"name", "serial_read"}, {"arguments", args}}}}
                                    .dump());
      held_for[i] = Clock::now() - start;
      ++finished;
    });
  }
  // Every capture has its port open once it has read the byte waiting there.
  for (auto& board : boards) board->send("x");
  for (auto& board : boards) EXPECT_TRUE(board->wait_until_drained()) << "a capture never started";

  ServedSession other(port);
  ASSERT_EQ(other.id.size(), 64u);
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    json listed = other.request(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    json called = other.request(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"debug_stop","arguments":{}}})");
    json pinged = other.request(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    if (listed["result"]["tools"].size() == 34u && called["result"]["content"].is_array() && pinged["result"] == json::object())
      ++answered;
  }
  const int finished_meanwhile = finished;
  for (auto& holder : holders) holder.join();

  EXPECT_EQ(answered, 10);
  EXPECT_EQ(finished_meanwhile, 0) << "the cheap calls had to wait for the long ones";
  for (int i = 0; i < kLong; ++i) {
    EXPECT_EQ(held[i]["result"]["isError"], false) << held[i];
    EXPECT_GE(held_for[i], std::chrono::milliseconds(9500));
  }
}

// Another client opening sessions by the thousand: a session that was used a
// moment before keeps its place, and once the table is full the newcomers get
// a clear refusal until a session ends. A full table costs the server about
// a KiB a session.
TEST_F(McpHttpFront, ASessionInUseOutlastsAFloodOfNewSessions) {
  constexpr int kTable = 16384;
  constexpr int kFlood = kTable + 1000;
  const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"debug_stop","arguments":{}}})";
  ServedSession in_use(port);
  ASSERT_EQ(in_use.id.size(), 64u);
  ASSERT_EQ(in_use.request(call)["result"]["content"][0]["text"], "OK: no active debug session");
  const long peak_before = status_kib(server->pid(), "VmHWM");

  httplib::Client other("127.0.0.1", port);
  int opened = 0, refused = 0;
  for (int i = 0; i < kFlood; ++i) {
    json body = json::parse(kInitialize);
    body["id"] = 100 + i;
    auto res = other.Post("/mcp", {{"Accept", "application/json"}}, body.dump(), "application/json");
    ASSERT_TRUE(res) << i;
    if (res->status == 200) {
      ++opened;
      continue;
    }
    ASSERT_EQ(res->status, 503) << i;
    ++refused;
    EXPECT_FALSE(res->has_header("Mcp-Session-Id"));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(res->body),
              (json{{"jsonrpc", "2.0"},
                    {"id", 100 + i},
                    {"error",
                     {{"code", -32000},
                      {"message", "Service Unavailable: too many open sessions (at most 16384, each used within the "
                                  "last 600 s); try again later"}}}}))
        << i;
  }
  EXPECT_EQ(opened, kTable - 1) << "the table holds 16384 sessions, the one in use among them";
  EXPECT_EQ(refused, kFlood - (kTable - 1));
  if (!kSanitizedBuild) {
    expect_peak_grew_less_than(peak_before, 32 * 1024);
  }
  EXPECT_EQ(in_use.request(call)["result"]["content"][0]["text"], "OK: no active debug session");

  // A session that ends makes room for one more.
  auto ended = in_use.client.Delete("/mcp", {{"Mcp-Session-Id", in_use.id}});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);
  EXPECT_EQ(ServedSession(port).id.size(), 64u);
  EXPECT_EQ(ServedSession(port).id, "");
}

// Clients that open a session for one call and never end it, one after
// another as a script runs them: the next new client is served at once.
TEST_F(McpHttpFront, OneShotClientsLeaveTheNextNewClientServed) {
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"debug_stop","arguments":{}}})";
  for (int i = 0; i < 5000; ++i) {
    ServedSession one_shot(port);
    ASSERT_EQ(one_shot.id.size(), 64u) << "one-shot client " << i << " was refused";
    ASSERT_EQ(one_shot.request(call)["result"]["content"][0]["text"], "OK: no active debug session") << i;
  }
  const auto start = Clock::now();
  ServedSession next(port);
  EXPECT_EQ(next.id.size(), 64u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(next.request(call)["result"]["content"][0]["text"], "OK: no active debug session");
}

// A board that floods its port (a broken board, a terminal that echoes) for a
// long window: each capture stops at its limit and says so, and the server's
// peak memory grows by a few copies of one capture (the text, its answer, the
// allocator's kept blocks), not by the 96 MiB the board offered.
TEST_F(McpHttpFront, AFloodingBoardFillsOneCaptureAndNoMore) {
  const std::string full =
      "capture stopped: the board sent more than 16777216 bytes (the most one capture holds) within the 60000 ms "
      "window";
  struct Case {
    std::string tool;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"serial_read", {{"duration_ms", 60000}}, "ERROR: " + full},
      {"diagnose", {{"capture_ms", 60000}}, json{{"error", full}, {"ok", false}}.dump()},
  };
  const long peak_before = status_kib(server->pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  ServedSession session(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    PtyPair board;
    std::atomic<bool> stop{false};
    size_t sent = 0;
    std::thread flood([&] { sent = board.flood(size_t{96} << 20, stop); });
    json args = c.args;
    args["port"] = board.port();
    json called = session.request(json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                                       {"params", {{"name", c.tool}, {"arguments", args}}}}
                                      .dump());
    stop = true;
    flood.join();
    EXPECT_EQ(called["result"]["content"][0]["text"], c.answer) << called.dump().substr(0, 300);
    EXPECT_GT(sent, size_t{16} << 20);
  }
  expect_peak_grew_less_than(peak_before, 128 * 1024);
}

}  // namespace
}  // namespace zav::test
