#include "mcp_server/http/http_server.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp_server/http/http_connection.h"
#include "platform/memory_reuse.h"
#include "platform/open_files.h"
#include "platform/tcp.h"

namespace zav::mcp {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string system_message(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Connections may take the open-file limit but for an eighth of it, at least
// 64 descriptors, which stay for files, ports and child processes.
size_t connections_within_descriptors(size_t wanted) {
  const size_t limit = platform::open_file_limit();
  const size_t kept = std::max<size_t>(limit / 8, 64);
  return std::max<size_t>(std::min(wanted, limit > kept ? limit - kept : 1), 1);
}

}  // namespace

struct HttpServer::State {
  State(HttpServerSettings s, HttpDispatch d)
      : settings(std::move(s)),
        dispatch(std::move(d)),
        // After a burst of large bodies the server need not keep its peak.
        bodies(std::max(settings.max_body_bytes_held, settings.max_body_bytes), platform::give_back_freed_memory),
        slots(connections_within_descriptors(settings.max_connections)),
        queue(settings.max_waiting_calls, std::max<size_t>(settings.tool_threads, 1), settings.max_parsed_bytes_held,
              platform::give_back_freed_memory),
        answers(settings.max_answer_bytes_held, platform::give_back_freed_memory),
        acceptor(io),
        tools(std::max<size_t>(settings.tool_threads, 1)),
        large_requests(1) {}

  ~State() {
    io.stop();
    bodies.stop();   // the connections ended with the I/O context wake no one
    answers.stop();  // calls waiting for room for their answers give up
    tools.stop();
    large_requests.stop();
    tools.join();
    large_requests.join();
  }

  net::awaitable<void> pause(std::chrono::milliseconds length) {
    net::steady_timer timer(io, length);
    co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  }

  net::awaitable<void> accept_loop() {
    const ConnectionContext context{&settings, &dispatch, &tools, &large_requests, &bodies, &slots, &queue, &answers};
    // With one thread running the I/O, every connection is already serialised.
    const bool one_thread = settings.io_threads <= 1;
    for (;;) {
      auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, net::as_tuple(net::use_awaitable));
      if (wait_ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (wait_ec) {
        co_await pause(std::chrono::milliseconds(100));
        continue;
      }
      // A newcomer is there: past the most, the connection that has waited
      // longest for its request makes room for it.
      if (slots.full() && !slots.make_room()) {
        // Every connection is busy with a request: wait for one to end.
        co_await pause(std::chrono::milliseconds(20));
        continue;
      }
      net::any_io_executor executor =
          one_thread ? net::any_io_executor(io.get_executor()) : net::any_io_executor(net::make_strand(io));
      auto [ec, socket] = co_await acceptor.async_accept(executor, net::as_tuple(net::use_awaitable));
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors all the same (files, children): the connection
        // that has waited longest makes room, or connections must end first.
        if (slots.make_room())
          co_await net::post(io, net::use_awaitable);  // its descriptor goes first
        else
          co_await pause(std::chrono::milliseconds(100));
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small answers must not wait for the peer's delayed ACK
      start_connection(std::move(socket), context);
    }
  }

  HttpServerSettings settings;
  HttpDispatch dispatch;
  // Before the I/O context: connections end with it, and give back to these.
  RoomBudget bodies;
  ConnectionSlots slots;
  ToolQueue queue;
  RoomBudget answers;
  net::io_context io;
  tcp::acceptor acceptor;
  net::thread_pool tools;
  // One thread, so that one large request at a time is parsed.
  net::thread_pool large_requests;
};

HttpServer::HttpServer(HttpServerSettings settings, HttpDispatch dispatch)
    : state_(std::make_unique<State>(std::move(settings), std::move(dispatch))) {}

HttpServer::~HttpServer() = default;

Status HttpServer::bind(const std::string& host, uint16_t port) {
  // The check names the system's reason in its own words.
  if (Status bindable = platform::check_tcp_bindable(host, port); !bindable.ok()) return bindable;
  boost::system::error_code ec;
  tcp::resolver resolver(state_->io);
  auto found = resolver.resolve(platform::bare_host(host), std::to_string(port), tcp::resolver::passive, ec);
  if (ec) return Error(ec.message());
  std::string last_error = "could not resolve to any address";
  auto& acceptor = state_->acceptor;
  for (const auto& entry : found) {
    tcp::endpoint endpoint = entry.endpoint();
    acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR only: a second server must not share the port with a running one.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) return Status::success();
    last_error = system_message(ec);
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return Error(last_error);
}

int HttpServer::bound_port() const {
  boost::system::error_code ec;
  auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? -1 : endpoint.port();
}

Status HttpServer::serve() {
  if (!state_->acceptor.is_open()) return Error("the HTTP server is not bound");
  net::co_spawn(state_->io, state_->accept_loop(), [](std::exception_ptr) {});
  std::vector<std::thread> others;
  for (size_t i = 1; i < std::max<size_t>(state_->settings.io_threads, 1); ++i) others.emplace_back([this] { state_->io.run(); });
  state_->io.run();
  for (auto& thread : others) thread.join();
  return Status::success();
}

void HttpServer::stop() { state_->io.stop(); }

}  // namespace zav::mcp
