// The real `zav mcp` once requests are in: calls that wait for a tool thread
// behind long ones, answers that their clients never take, parsed requests
// of the shapes that grow most, and heads near their limit on every
// connection the server keeps. Each server runs within a bounded address
// space; each test checks what the README's Limits table states. The
// sanitized build pads every block and keeps freed ones in quarantine, so its
// figures of memory are not the program's: they are checked in the plain
// build only.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"
#include "support/raw_connection.h"
#include "support/sanitized_build.h"
#include "support/served_mcp.h"

namespace zav::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string tool_call(int id, const std::string& tool, const json& arguments) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

// A serial_read whose arguments carry `pad`, an array of empty objects that
// brings the body to about `size` bytes: the shape whose parsed form grows most.
std::string padded_call(int id, const std::string& port, size_t size) {
  std::string body = tool_call(id, "serial_read", {{"port", port}, {"duration_ms", 1}, {"pad", json::array()}});
  std::string pad;
  const size_t room = size - std::min(size, body.size());
  pad.reserve(room);
  while (pad.size() + 3 <= room) pad += pad.empty() ? "{}" : ",{}";
  body.insert(body.find("[]") + 1, pad);
  return body;
}

// The sanitized build reads and parses large requests about ten times as slowly.
constexpr int kParseSlowdown = kSanitizedBuild ? 10 : 1;

class McpBusyServer : public ServedMcp {
 protected:
  // Captures of ten minutes, or as long as asked, hold every one of the 16
  // tool threads; each has its port open once it has read the byte waiting there.
  void hold_the_tool_threads(const std::string& session, std::chrono::milliseconds capture = 600s) {
    for (int i = 0; i < 16; ++i) {
      boards.push_back(std::make_unique<PtyPair>());
      holders.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(holders.back()->send_all(mcp_post(
          tool_call(i, "serial_read", {{"port", boards.back()->port()}, {"duration_ms", capture.count()}}), session)));
    }
    for (auto& board : boards) board->send("x");
    for (auto& board : boards) ASSERT_TRUE(board->wait_until_drained()) << "a capture never started";
  }

  // /health and a new client's initialize, each answered within `limit`.
  void expect_new_clients_served_within(std::chrono::milliseconds limit) {
    auto start = Clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10s);
    client.set_read_timeout(10s);
    auto health = client.Get("/health");
    const auto health_took = Clock::now() - start;
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_LT(health_took, limit);
    start = Clock::now();
    ServedSession newcomer(port);
    EXPECT_EQ(newcomer.id.size(), 64u);
    EXPECT_LT(Clock::now() - start, limit);
  }

  std::vector<std::unique_ptr<PtyPair>> boards;
  std::vector<std::unique_ptr<RawConnection>> holders;
};

// Under a limit of 1,024 descriptors, 1,000 connections post a call while
// long captures hold every tool thread: 64 wait their turn, the rest are told
// at once that the server is busy and hold nothing, and /health and a new
// client are answered meanwhile.
TEST_F(McpBusyServer, CallsPastTheWaitingBoundAreRefusedAtOnceAndNewClientsServed) {
  start_server({.address_space = kServerAddressSpace, .open_files = 1024});
  ServedSession session(port);
  ASSERT_EQ(session.id.size(), 64u);
  hold_the_tool_threads(session.id);

  constexpr int kCallers = 1000;
  std::vector<std::unique_ptr<RawConnection>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(callers.back()->connected()) << i;
    ASSERT_TRUE(callers.back()->send_all(mcp_post(
        tool_call(1000 + i, "serial_read", {{"port", boards[0]->port()}, {"duration_ms", 600000}}), session.id)))
        << i;
  }
  std::this_thread::sleep_for(1s);
  expect_new_clients_served_within(2s);

  int refused = 0, waiting = 0, dropped = 0;
  for (int i = 0; i < kCallers; ++i) {
    bool closed = false;
    const std::string got = callers[i]->take_now(&closed);
    if (got.empty()) {
      ++(closed ? dropped : waiting);
      continue;
    }
    ASSERT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4),
              json({{"jsonrpc", "2.0"},
                    {"id", 1000 + i},
                    {"error",
                     {{"code", -32000},
                      {"message", "Service Unavailable: too many tool calls waiting (at most 64 wait for one of the "
                                  "16 tool threads); try again later"}}}})
                  .dump());
    ++refused;
  }
  EXPECT_LE(waiting, 64);
  EXPECT_GE(refused, kCallers - 64 - dropped);
  EXPECT_GT(refused, kCallers / 2);
}

// A browser sign-in whose callback comes while every tool thread is held and
// the line of calls waiting is full is told that the server is busy, and its
// parked authorization stays: the same callback, once the load has passed,
// completes the sign-in.
TEST_F(McpBusyServer, ASignInCallbackRefusedAsBusyCompletesOnceTheLoadHasPassed) {
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";  // RFC 7636, Appendix B
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  httplib::Client browser("127.0.0.1", port);
  browser.set_read_timeout(30s);
  auto login = browser.Get("/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=" +
                           std::string("http%3A%2F%2F127.0.0.1%3A5999%2Fcb") + "&state=s1&code_challenge=" + challenge +
                           "&code_challenge_method=S256");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 303);
  const std::string to_login = login->get_header_value("Location");
  // (The client hands the Location header over percent-decoded.)
  const size_t at = to_login.find("/oauth/callback/sess_");
  ASSERT_NE(at, std::string::npos) << to_login.substr(0, 300);
  const std::string callback = "/oauth/callback/" + to_login.substr(at + 16, 69) +
                               "?access_token=platform-access&refresh_token=platform-refresh";

  ServedSession session(port);
  ASSERT_EQ(session.id.size(), 64u);
  hold_the_tool_threads(session.id, 6s);
  // 70 more calls: 64 wait their turn, the rest are refused at once.
  std::vector<std::unique_ptr<RawConnection>> callers;
  for (int i = 0; i < 70; ++i) {
    callers.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(callers.back()->send_all(
        mcp_post(tool_call(100 + i, "serial_read", {{"port", boards[i % 16]->port()}, {"duration_ms", 1}}), session.id)));
  }
  std::vector<std::string> answers(callers.size());
  auto answered = [&] {
    size_t count = 0;
    for (size_t i = 0; i < callers.size(); ++i) {
      answers[i] += callers[i]->take_now();
      count += answers[i].empty() ? 0 : 1;
    }
    return count;
  };
  ASSERT_TRUE(within(5s, [&] { return answered() >= 6; })) << "the line of calls never filled";

  auto busy = browser.Get(callback);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, R"({"error":"temporarily_unavailable"})");
  // The platform tokens that config.json holds, "" for none.
  auto saved = [&](const char* key) {
    const json config = json::parse(read_file(bench.config_file()), nullptr, false);
    if (!config.is_object() || !config.contains("diagnosis")) return std::string();
    const json& token = config["diagnosis"].value(key, json());
    return token.is_string() ? token.get<std::string>() : std::string();
  };
  EXPECT_EQ(saved("access_token"), "") << "the refused callback saved a sign-in";

  // The captures end, then the calls that waited run.
  ASSERT_TRUE(within_30s([&] { return answered() == callers.size(); })) << "the calls that waited never ran";
  auto done = browser.Get(callback);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 303) << done->body;
  const std::string back = done->get_header_value("Location");
  ASSERT_EQ(back.rfind("http://127.0.0.1:5999/cb?code=code_", 0), 0u) << back;
  EXPECT_EQ(back.substr(back.size() - 9), "&state=s1");
  EXPECT_EQ(saved("access_token"), "platform-access");
  EXPECT_EQ(saved("refresh_token"), "platform-refresh");
  const std::string code = back.substr(back.find("code=") + 5, 69);
  auto redeemed = browser.Post("/oauth/token", "grant_type=authorization_code&code=" + code + "&code_verifier=" + verifier,
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->status, 200) << redeemed->body;
}

// Calls whose board sends 16 MiB less a byte of a control byte (six bytes
// each as JSON), from clients that never read their answers, in either form:
// the server's peak stays within what the table states for unread answers,
// /health and new clients are answered meanwhile, and once the clients have
// gone the server is back near where it began.
TEST_F(McpBusyServer, AnswersNobodyTakesStayWithinTheirTotal) {
  // Unread answers (256 MiB) and what each of the 16 running calls holds
  // while its capture fills and waits for room.
  constexpr long kStatedPeakKib = 1024 * 1024;
  const std::string board_output((16 << 20) - 1, '\x01');
  struct Case {
    int calls;
    const char* accept;  // the answer's form: one JSON text, or an event stream
  };
  for (const Case& c : {Case{32, "application/json"}, Case{64, "application/json"}, Case{24, "text/event-stream"}}) {
    const int calls = c.calls;
    SCOPED_TRACE(std::to_string(calls) + " calls, " + c.accept);
    start_server({.address_space = kServerAddressSpace});
    ServedSession session(port);
    ASSERT_EQ(session.id.size(), 64u);
    const long rss_start = status_kib(server->pid(), "VmRSS");
    const long peak_start = status_kib(server->pid(), "VmHWM");
    std::vector<std::unique_ptr<PtyPair>> floods;
    std::vector<std::unique_ptr<RawConnection>> clients;
    std::vector<std::thread> senders;
    std::atomic<bool> stop{false};
    for (int i = 0; i < calls; ++i) {
      floods.push_back(std::make_unique<PtyPair>());
      clients.push_back(std::make_unique<RawConnection>(port, 4096));
      ASSERT_TRUE(clients.back()->send_all(
          mcp_post(tool_call(i, "serial_read", {{"port", floods.back()->port()}, {"duration_ms", 6000}}), session.id,
                   c.accept)));
    }
    for (auto& board : floods) senders.emplace_back([&, b = board.get()] { b->send_until(board_output, stop); });

    for (int second = 0; second < 15; ++second) {
      std::this_thread::sleep_for(1s);
      expect_new_clients_served_within(2s);
    }
    const long peak = status_kib(server->pid(), "VmHWM") - peak_start;
    if (!kSanitizedBuild) {
      EXPECT_LT(peak, kStatedPeakKib) << "the peak grew by " << peak << " KiB";
    }

    stop = true;
    for (auto& sender : senders) sender.join();
    clients.clear();
    floods.clear();
    long rss = 0;
    EXPECT_TRUE(within(90s, [&] {
      rss = status_kib(server->pid(), "VmRSS");
      return kSanitizedBuild || rss - rss_start < 64 * 1024;
    })) << "RSS was " << rss_start << " KiB, " << rss << " KiB once the clients had gone";
  }
}

// Calls queued behind long ones, with bodies of the shape whose parsed form
// grows most (about twenty times its text): 40 of 4 MiB, 3,000 of 16,000
// bytes (within each connection's own room), and both at once. What they hold
// stays within the figure the table states for requests.
TEST_F(McpBusyServer, QueuedCallsParsedRequestsStayWithinTheirTotal) {
  // Bodies past each connection's own 16 KiB (64 MiB), the connections' own
  // rooms (64 MiB at most), the parsed requests of waiting and running calls
  // (256 MiB), and the one request being parsed.
  constexpr long kStatedPeakKib = 512 * 1024;
  struct Case {
    const char* what;
    int large;  // calls of 4 MiB
    int small;  // calls of 16,000 bytes
  };
  for (const Case& c : {Case{"40 calls of 4 MiB", 40, 0}, Case{"3,000 calls of 16,000 bytes", 0, 3000},
                        Case{"both at once", 40, 3000}}) {
    SCOPED_TRACE(c.what);
    boards.clear();
    holders.clear();
    start_server({.address_space = kServerAddressSpace});
    ServedSession session(port);
    ASSERT_EQ(session.id.size(), 64u);
    hold_the_tool_threads(session.id);
    const long peak_start = status_kib(server->pid(), "VmHWM");
    const std::string large = mcp_post(padded_call(1, boards[0]->port(), (4 << 20) - 512), session.id);
    const std::string small = mcp_post(padded_call(2, boards[0]->port(), 16000), session.id);

    std::vector<std::unique_ptr<RawConnection>> callers;
    std::vector<std::thread> senders;
    for (int i = 0; i < c.large + c.small; ++i) callers.push_back(std::make_unique<RawConnection>(port));
    for (int i = 0; i < c.large; ++i)
      senders.emplace_back([&, connection = callers[i].get()] { connection->send_all(large); });
    for (int i = c.large; i < c.large + c.small; ++i) ASSERT_TRUE(callers[i]->send_all(small)) << i;
    for (auto& sender : senders) sender.join();
    ServerSockets seen;
    EXPECT_TRUE(within(kParseSlowdown * 30s, [&] {
      seen = server_sockets(port);
      return seen.unread == 0;
    })) << seen.unread << " bytes still unread";
    std::this_thread::sleep_for(1s);
    expect_new_clients_served_within(kParseSlowdown * 2s);

    const long peak = status_kib(server->pid(), "VmHWM") - peak_start;
    if (!kSanitizedBuild) {
      EXPECT_LT(peak, kStatedPeakKib) << "the peak grew by " << peak << " KiB";
    }
  }
}

// Every connection the server keeps holds a head just short of the limit,
// never finished: the server holds about what arrived, within the figure the
// table states, and newcomers are served by taking the longest waiting place.
TEST_F(McpBusyServer, HeadsNearTheLimitOnEveryConnectionStayWithinTheirFigure) {
  constexpr long kStatedPeakKib = 320 * 1024;
  constexpr size_t kConnections = 4096;
  start_server({.address_space = kServerAddressSpace, .open_files = 8192});
  const long peak_start = status_kib(server->pid(), "VmHWM");
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(63 * 1024, 'h');
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (size_t i = 0; i < kConnections; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->connected()) << i;
    ASSERT_TRUE(slow.back()->send_all(head)) << i;
  }
  ServerSockets seen;
  EXPECT_TRUE(within(kParseSlowdown * 30s, [&] {
    seen = server_sockets(port);
    return seen.open == kConnections && seen.unread == 0;
  })) << "the server has " << seen.open << " connections with " << seen.unread << " bytes unread";
  const long peak = status_kib(server->pid(), "VmHWM") - peak_start;
  if (!kSanitizedBuild) {
    EXPECT_LT(peak, kStatedPeakKib) << "the peak grew by " << peak << " KiB";
  }
  expect_new_clients_served_within(2s);
}

}  // namespace
}  // namespace zav::test
