#pragma once
// One client connection of the HTTP server, served as a coroutine (on a strand
// of its own when several threads run the I/O): requests are read under
// deadlines, answered in order, and deferred work is handed to the tool pool
// while the connection waits without a thread. A large request is worked out
// on a thread of its own, so that its JSON keeps no other connection waiting.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mcp_server/http/connection_slots.h"
#include "mcp_server/http/http_server.h"
#include "mcp_server/http/room_budget.h"
#include "mcp_server/http/tool_queue.h"

namespace zav::mcp {

struct ConnectionContext {
  const HttpServerSettings* settings;
  const HttpDispatch* dispatch;
  boost::asio::thread_pool* tools;
  boost::asio::thread_pool* large_requests;  // one thread: requests too large to work out on the I/O thread
  RoomBudget* bodies;
  ConnectionSlots* slots;
  ToolQueue* queue;
  RoomBudget* answers;
};

// Takes a place for the connection in `context.slots` at once, then serves it
// on the socket's executor.
void start_connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

}  // namespace zav::mcp
