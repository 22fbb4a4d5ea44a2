/*
 * Drives and inspects a running `zav mcp` child from outside. server_sockets scans the kernel's
 * IPv4 TCP table, ServedSession does the initialize handshake once and sends its session id with
 * each later request, and the ServedMcp fixture starts the server under limits and checks its peak
 * memory and health endpoint.
 */
#include "support/served_mcp.h"

#include <fstream>
#include <sstream>

namespace zav::test {

const char* const kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::string health_request() { return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

ServerSockets server_sockets(uint16_t port) {
  ServerSockets found;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // The local address is hex IP:port, so its last four hex digits are the port; for example
    // "0100007F:1F90" gives 0x1F90 = 8080.
    if (local.size() < 5 || std::stoul(local.substr(local.size() - 4), nullptr, 16) != port) continue;
    if (state != "01" && state != "08") continue;  // ESTABLISHED, CLOSE_WAIT
    ++found.open;
    // The field is tx_queue:rx_queue in hex; the part after the colon counts bytes received on the
    // socket but not yet read by the server.
    found.unread += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return found;
}

ServedSession::ServedSession(uint16_t port) : client("127.0.0.1", port) {
  client.set_read_timeout(std::chrono::seconds(120));
  auto init = client.Post("/mcp", {{"Accept", "application/json"}}, kInitialize, "application/json");
  // Without a 200 answer the id stays empty, and every later request carries an empty session
  // header.
  if (init && init->status == 200) id = init->get_header_value("Mcp-Session-Id");
}

nlohmann::json ServedSession::request(const std::string& body) {
  auto res = client.Post("/mcp", {{"Accept", "application/json"}, {"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "2025-11-25"}},
                         body, "application/json");
  // A transport failure reports -1 and an HTTP error its status, both under "failed", so callers
  // can tell them from a JSON-RPC reply.
  if (!res || res->status != 200) return nlohmann::json{{"failed", res ? res->status : -1}};
  return nlohmann::json::parse(res->body);
}

void ServedMcp::start_server(ChildLimits limits) {
  // Destroying the old child first kills its process group, so the port is free again before the
  // new server binds it.
  server.reset();
  server = std::make_unique<ServerChild>(std::vector<std::string>{zav_binary().string(), "mcp", "--port", std::to_string(port)},
                                         bench.env, bench.root(), limits);
  ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
}

void ServedMcp::expect_peak_grew_less_than(long peak_before, long kib) {
  const long peak_after = status_kib(server->pid(), "VmHWM");
  EXPECT_LT(peak_after - peak_before, kib) << "peak RSS grew from " << peak_before << " KiB to " << peak_after << " KiB";
}

void ServedMcp::expect_still_answers() {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(30));
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace zav::test
