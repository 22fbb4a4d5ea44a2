#pragma once
// The local HTTP server: the MCP endpoint with its Bearer check, /health, and
// the Host and Origin checks in front of every route.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "mcp_server/session_registry.h"
#include "mcp_server/streamable_http.h"

namespace httplib {
class Server;
}

namespace zav::mcp {

// The state of the OAuth front, shared by its routes and the Bearer check.
// Pending authorizations and issued codes join it with the OAuth endpoints.
struct OAuthState {
  std::string base_url;
};

struct HttpFrontSettings {
  size_t max_body_bytes = 4 * 1024 * 1024;
  size_t worker_threads = 32;
  TransportSettings transport;
};

class HttpFront {
 public:
  HttpFront(std::string host, uint16_t port, SessionFactory factory, HttpFrontSettings settings = {});
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // "host:port" as given, and "http://" before it.
  const std::string& address_text() const { return address_text_; }
  const std::string& base_url() const { return oauth_->base_url; }

  // Binds the listening socket; the error is the system's own message.
  Status bind();
  // The bound port (the system's choice when 0 was asked for).
  int bound_port() const { return bound_port_; }
  // Serves until stop(); an error when the server fails.
  Status serve();
  void stop();

  StreamableHttpTransport& transport() { return transport_; }

 private:
  void mount_routes();

  std::string host_;
  uint16_t port_;
  std::string address_text_;
  std::shared_ptr<OAuthState> oauth_;
  StreamableHttpTransport transport_;
  std::unique_ptr<httplib::Server> server_;
  int bound_port_ = -1;
};

}  // namespace zav::mcp
