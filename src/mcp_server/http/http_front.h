#pragma once
// The local HTTP server: the MCP endpoint with its Bearer check, /health, the
// OAuth front, and the Host and Origin checks in front of every route.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "mcp_server/http/http_server.h"
#include "mcp_server/oauth/oauth_state.h"
#include "mcp_server/http/request_guard.h"
#include "mcp_server/http/route_table.h"
#include "mcp_server/protocol/session_registry.h"
#include "mcp_server/protocol/streamable_http.h"

namespace zav::mcp {


struct HttpFrontSettings {
  size_t max_body_bytes = 4 * 1024 * 1024;
  // Threads for tool calls: a call that holds one for minutes leaves the
  // others, and every other kind of request, free to go on.
  size_t tool_threads = 16;
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds request_deadline{30000};
  TransportSettings transport;
  OAuthLimits oauth_limits;
  OAuthClock oauth_clock = [] { return std::chrono::steady_clock::now(); };
};

class HttpFront {
 public:
  HttpFront(std::string host, uint16_t port, SessionFactory factory, HttpFrontSettings settings = {});
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // "host:port" (an IPv6 host in brackets), and "http://" before it.
  const std::string& address_text() const { return address_text_; }
  const std::string& base_url() const { return oauth_->base_url; }
  const std::shared_ptr<OAuthState>& oauth_state() const { return oauth_; }

  // The route table, with /mcp, /health and the OAuth routes mounted. Further routes are added
  // before serve(); the Host and Origin checks run before any of them.
  RouteTable& routes() { return routes_; }

  // Binds the listening socket; the error is the system's own message.
  Status bind();
  // The bound port (the system's choice when 0 was asked for).
  int bound_port() const { return server_->bound_port(); }
  // Serves until stop(); an error when the server fails.
  Status serve();
  void stop();

  StreamableHttpTransport& transport() { return transport_; }

 private:
  void mount_routes();
  void dispatch(HttpRequest& request, HttpResponse& response) const;

  std::string host_;
  uint16_t port_;
  std::string address_text_;
  std::shared_ptr<OAuthState> oauth_;
  StreamableHttpTransport transport_;
  RouteTable routes_;
  std::unique_ptr<RequestGuard> guard_;
  std::unique_ptr<HttpServer> server_;
};

// Wraps a handler in the Bearer check: without an accepted token the request
// gets 401 and the challenge that starts a client's OAuth discovery.
RouteHandler with_bearer_check(RouteHandler next);

}  // namespace zav::mcp
