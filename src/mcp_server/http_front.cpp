#include "mcp_server/http_front.h"

#include <sys/socket.h>

#include <httplib.h>

#include "mcp_server/bearer_check.h"
#include "mcp_server/request_guard.h"
#include "platform/tcp.h"

namespace zav::mcp {
namespace {

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// Runs `next` when the Bearer check lets the request through, else answers 401.
template <class Next>
httplib::Server::Handler guarded(std::shared_ptr<OAuthState> oauth, Next next) {
  return [oauth, next](const httplib::Request& request, httplib::Response& response) {
    if (is_mcp_auth_required() && !bearer_token_accepted(presented_bearer_token(header(request, "Authorization")))) {
      response.status = 401;
      response.set_header("WWW-Authenticate", bearer_challenge(oauth->base_url));
      response.set_content(kUnauthorizedBody, "text/plain; charset=utf-8");
      return;
    }
    next(request, response);
  };
}

}  // namespace

HttpFront::HttpFront(std::string host, uint16_t port, SessionFactory factory, HttpFrontSettings settings)
    : host_(std::move(host)),
      port_(port),
      address_text_(host_ + ":" + std::to_string(port)),
      oauth_(std::make_shared<OAuthState>(OAuthState{"http://" + address_text_})),
      transport_(std::move(factory), settings.transport),
      server_(std::make_unique<httplib::Server>()) {
  size_t workers = settings.worker_threads;
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // SO_REUSEADDR only: a second server must not share the port with a running one.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server_->set_payload_max_length(settings.max_body_bytes);
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);  // small answers must not wait for the peer's delayed ACK
  mount_routes();
}

HttpFront::~HttpFront() { stop(); }

void HttpFront::mount_routes() {
  auto guard = std::make_shared<RequestGuard>(host_);
  server_->set_pre_routing_handler([guard](const httplib::Request& request, httplib::Response& response) {
    if (auto refusal = guard->check(header(request, "Host"), header(request, "Origin"))) {
      response.status = 403;
      response.set_content(*refusal, "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto* transport = &transport_;
  server_->Post("/mcp", guarded(oauth_, [transport](const auto& q, auto& r) { transport->handle_post(q, r); }));
  server_->Get("/mcp", guarded(oauth_, [transport](const auto& q, auto& r) { transport->handle_get(q, r); }));
  server_->Delete("/mcp", guarded(oauth_, [transport](const auto& q, auto& r) { transport->handle_delete(q, r); }));
  auto other = guarded(oauth_, [transport](const auto& q, auto& r) { transport->handle_other(q, r); });
  server_->Put("/mcp", other);
  server_->Patch("/mcp", other);
  server_->Options("/mcp", other);

  server_->Get("/health", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"ok":true,"service":"zav"})", "application/json");
  });
  // The OAuth front's routes are mounted here, beside /health, with `oauth_`.
}

Status HttpFront::bind() {
  // The framework reports only success or failure; the check names the
  // system's reason before the framework binds the same address.
  if (Status bindable = platform::check_tcp_bindable(host_, port_); !bindable.ok()) return bindable;
  // The framework's resolver takes "::1", not the URL form "[::1]".
  const std::string host = platform::bare_host(host_);
  if (port_ == 0) {
    bound_port_ = server_->bind_to_any_port(host);
    if (bound_port_ < 0) return Error("could not bind " + address_text_);
    return Status::success();
  }
  if (!server_->bind_to_port(host, port_)) return Error("could not bind " + address_text_);
  bound_port_ = port_;
  return Status::success();
}

Status HttpFront::serve() {
  if (!server_->listen_after_bind()) return Error("the HTTP server on " + address_text_ + " stopped");
  return Status::success();
}

void HttpFront::stop() {
  if (server_ && server_->is_running()) server_->stop();
}

}  // namespace zav::mcp
