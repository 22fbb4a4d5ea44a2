/*
 * Puts the local MCP routes behind one HttpServer. Every request first passes the Host and Origin
 * guard, then gets the shared OAuth state attached, then goes to the matching route or gets 404.
 * The /mcp route is wrapped in the Bearer check, which builds its challenge from the OAuth base
 * URL that dispatch attaches.
 */
#include "mcp_server/http/http_front.h"

#include "base/url_authority.h"

#include "mcp_server/oauth/bearer_check.h"
#include "mcp_server/oauth/oauth_front.h"
#include "mcp_server/http/request_guard.h"

namespace zav::mcp {

RouteHandler with_bearer_check(RouteHandler next) {
  return [next = std::move(next)](const HttpRequest& request, HttpResponse& response) {
    if (is_mcp_auth_required()) {
      // Read only when the check is on: an open server never reads config.json here.
      ConfigSnapshot snapshot = take_config_snapshot();
      if (!bearer_token_accepted(presented_bearer_token(request.header("Authorization")), snapshot)) {
        response.status = 401;
        // request.oauth must already be set here, as dispatch does before any route runs.
        response.set_header("WWW-Authenticate", bearer_challenge(request.oauth->base_url));
        response.set_content(kUnauthorizedBody, "text/plain; charset=utf-8");
        return;
      }
    }
    next(request, response);
  };
}

HttpFront::HttpFront(std::string host, uint16_t port, SessionFactory factory, HttpFrontSettings settings)
    : host_(std::move(host)),
      port_(port),
      address_text_(url_authority(host_, port)),
      oauth_(std::make_shared<OAuthState>(oauth_base_url(host_, port), settings.oauth_limits, settings.oauth_clock)),
      transport_(std::move(factory), settings.transport),
      guard_(std::make_unique<RequestGuard>(host_)) {
  // Only these four fields are carried over; every other server bound keeps its HttpServerSettings
  // default.
  HttpServerSettings server;
  server.max_body_bytes = settings.max_body_bytes;
  server.tool_threads = settings.tool_threads;
  server.idle_timeout = settings.idle_timeout;
  server.request_deadline = settings.request_deadline;
  // The dispatcher captures this. server_ is the last member declared, so it is destroyed first,
  // before the guard, routes and transport it calls into.
  server_ = std::make_unique<HttpServer>(server, [this](HttpRequest& request, HttpResponse& response) {
    dispatch(request, response);
  });
  mount_routes();
}

HttpFront::~HttpFront() { stop(); }

void HttpFront::mount_routes() {
  auto* transport = &transport_;
  routes_.add("*", "/mcp", with_bearer_check([transport](const HttpRequest& q, HttpResponse& r) { transport->handle(q, r); }));
  routes_.add("GET", "/health", [](const HttpRequest&, HttpResponse& response) {
    response.set_content(R"({"ok":true,"service":"zav"})", "application/json");
  });
  mount_oauth_routes(routes_);
}

void HttpFront::dispatch(HttpRequest& request, HttpResponse& response) const {
  // This runs before route matching, so a refused Host or Origin gets 403 even on a path that no
  // route serves.
  if (auto refusal = guard_->check(request.header("Host"), request.header("Origin"))) {
    response.status = 403;
    response.set_content(*refusal, "text/plain; charset=utf-8");
    return;
  }
  request.oauth = oauth_;
  const RouteHandler* handler = routes_.match(request);
  if (!handler) {
    // No body and no Content-Type header are set, so the 404 goes out empty.
    response.status = 404;
    return;
  }
  (*handler)(request, response);
}

Status HttpFront::bind() { return server_->bind(host_, port_); }

Status HttpFront::serve() { return server_->serve(); }

void HttpFront::stop() {
  if (server_) server_->stop();
}

}  // namespace zav::mcp
