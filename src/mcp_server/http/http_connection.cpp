#include "mcp_server/http/http_connection.h"

#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "mcp_server/http/peer_address.h"
#include "mcp_server/http/request_reader.h"
#include "mcp_server/http/response_head.h"
#include "platform/memory_reuse.h"
#include "platform/tcp.h"
#include "platform/tcp_peer.h"

namespace zav::mcp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// An answer from this size on is a reason to see whether the memory freed
// meanwhile should go back to the system.
constexpr size_t kLargeAnswer = 1024 * 1024;

// Work done on another thread for a connection, which waits on `wake` on its
// own executor: the work fills in its outcome there, then hands it back.
struct Handoff {
  explicit Handoff(const net::any_io_executor& executor) : wake(executor) {
    wake.expires_at(net::steady_timer::time_point::max());
  }
  net::steady_timer wake;
  bool done = false;
};

// Wakes the connection that waits for `job`, on its executor; the job's
// outcome is read there only once it is done.
template <class Job>
void hand_back(std::shared_ptr<Job> job) {
  auto executor = job->wake.get_executor();
  net::post(executor, [job = std::move(job)] {
    job->done = true;
    job->wake.cancel();
  });
}

// Deferred work's outcome.
struct Pending : Handoff {
  using Handoff::Handoff;
  std::optional<std::string> text;  // nullopt: the work failed
  Room room;                        // the answer's room in the server's total, held until it is out
};

// Runs `work` on a tool thread. The ticket leaves the line of calls waiting
// as the thread takes the call up, and gives back the request's share once
// the work, and what it held, is gone.
std::shared_ptr<Pending> start_deferred(const ConnectionContext& context, const net::any_io_executor& strand,
                                        std::function<std::string(const AnswerRoom&)> work, ToolTicket ticket) {
  auto pending = std::make_shared<Pending>(strand);
  net::post(*context.tools, [pending, work = std::move(work), ticket = std::move(ticket),
                             answers = context.answers]() mutable {
    ticket.started();
    const AnswerRoom ask = [&room = pending->room, answers](size_t bytes) {
      room = answers->claim_waiting(bytes);
      return room.granted();
    };
    try {
      pending->text = work(ask);
    } catch (...) {
      // A fault ends only its own request: it goes unanswered.
    }
    // What the call held (its request, a capture, a platform answer) is
    // freed here; after a large call the server need not keep its peak.
    work = nullptr;
    platform::give_back_much_freed_memory();
    hand_back(std::move(pending));
  });
  return pending;
}

// An answer whose headers cannot be written goes out as a bare 500 instead.
void keep_writable(HttpResponse& response) {
  if (headers_writable(response)) return;
  response = HttpResponse{};
  response.status = 500;
}

bool quietly_closed(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::operation_aborted;
}

// Answers a request that could not be read, then lets the client finish
// sending (up to a bound) so that it sees the answer rather than a reset.
net::awaitable<void> refuse_and_close(beast::tcp_stream& stream, int status, const HttpServerSettings& settings) {
  HttpResponse refusal;
  refusal.status = status;
  const std::string head = response_head(refusal, false, settings.idle_timeout);
  auto [ec, n] = co_await net::async_write(stream, net::buffer(head), kTuple);
  if (ec) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16 * 1024> discard;
  for (;;) {
    auto [read_ec, read] = co_await stream.async_read_some(net::buffer(discard), kTuple);
    if (read_ec) break;
  }
}

using Clock = std::chrono::steady_clock;

// What acts on a connection from outside its own reading and writing: the
// idle watch, which closes a connection that waits longer than the idle
// time-out for its next request (one timer per connection, set again only
// when it fires, so that a connection in use pays nothing per request for
// it); the wait for body room; and the server closing it for a newcomer.
// Touched only on the connection's executor.
struct Watch {
  explicit Watch(const net::any_io_executor& executor) : timer(executor), room(executor) {}
  net::steady_timer timer;
  net::steady_timer room;                  // woken when body room is granted
  net::ip::tcp::socket* socket = nullptr;  // null once the connection has ended
  bool closed = false;                     // closed from outside: idle, or for a newcomer
  bool waiting = false;                    // waiting for the next request
  Clock::time_point idle_until;

  void close() {
    closed = true;
    room.cancel();
    beast::error_code ignored;
    if (socket) socket->close(ignored);  // the pending read ends, and with it the connection
  }
};

void watch_idle(const std::shared_ptr<Watch>& watch, std::chrono::milliseconds idle_timeout) {
  watch->timer.async_wait([watch, idle_timeout](const beast::error_code& ec) {
    if (ec || !watch->socket) return;
    const auto now = Clock::now();
    if (watch->waiting && now >= watch->idle_until) {
      watch->close();
      return;
    }
    watch->timer.expires_at(watch->waiting ? watch->idle_until : now + idle_timeout);
    watch_idle(watch, idle_timeout);
  });
}

// Stops the watch when the connection ends, however it ends.
struct WatchEnd {
  std::shared_ptr<Watch> watch;
  ~WatchEnd() {
    watch->socket = nullptr;
    watch->timer.cancel();
  }
};

// Runs `work` on the watch's executor, from any thread.
void on_connection(const std::shared_ptr<Watch>& watch, void (*work)(Watch&)) {
  net::post(watch->timer.get_executor(), [watch, work] { work(*watch); });
}

// Feeds the parser what the buffer holds already, the head only or as far as
// the whole request. A parser that wants more, or room for its body, is no
// error here.
void parse_buffered(RequestReader& parser, beast::flat_buffer& buffer, bool whole, beast::error_code& ec) {
  while (buffer.size() > 0 && !parser.is_done() && (whole || !parser.is_header_done())) {
    size_t used = parser.feed(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more || ec == http::error::need_buffer) {
      ec = {};  // more must arrive, or the body must have room first
      break;
    }
    if (ec || used == 0) break;
  }
}

// Waits its turn for room from the server's total for the rest of a body, up
// to the request's deadline: meanwhile nothing more of the body is read.
net::awaitable<beast::error_code> wait_for_room(const ConnectionContext& context, const std::shared_ptr<Watch>& watch,
                                                Room& room, size_t bytes, Clock::time_point deadline) {
  room = context.bodies->claim(bytes, [watch] { on_connection(watch, [](Watch& w) { w.room.cancel(); }); });
  while (!room.granted()) {
    if (watch->closed) co_return net::error::operation_aborted;
    if (Clock::now() >= deadline) co_return net::error::no_buffer_space;
    watch->room.expires_at(deadline);
    co_await watch->room.async_wait(kTuple);
  }
  co_return beast::error_code{};
}

// Reads the rest of a head, through the reader's feed(), which holds the whole
// head to its limit.
net::awaitable<beast::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            RequestReader& parser) {
  beast::error_code ec;
  while (!ec && !parser.is_header_done()) {
    auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 64 * 1024)), kTuple);
    if (read_ec) co_return read_ec == net::error::eof && buffer.size() > 0 ? http::error::partial_message : read_ec;
    buffer.commit(n);
    parse_buffered(parser, buffer, false, ec);
  }
  co_return ec;
}

// Reads the rest of a request whose head is in, parsing what arrives. Beast's
// own read hands each arrival to the parser straight; here the reader's
// feed() decides what the parser gets.
net::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            RequestReader& parser, const ConnectionContext& context,
                                            const std::shared_ptr<Watch>& watch, Room& room,
                                            Clock::time_point deadline) {
  beast::error_code ec;
  while (!ec && !parser.is_done()) {
    if (size_t wanted = parser.room_wanted(); wanted > 0) {
      ec = co_await wait_for_room(context, watch, room, wanted, deadline);
      if (ec) break;
      parser.room_given();
      parse_buffered(parser, buffer, true, ec);
      continue;
    }
    if (net::mutable_buffer space = parser.body_space(); buffer.size() == 0 && space.size() > 0) {
      // The rest of a body of known length goes straight to its place. The
      // read buffer, empty, is let go meanwhile: a request that waits for its
      // body then holds little more than what has arrived.
      buffer.shrink_to_fit();
      auto [read_ec, n] = co_await stream.async_read_some(space, kTuple);
      if (read_ec) co_return read_ec;
      size_t used = parser.feed(net::const_buffer(space.data(), n), ec);
      if (ec == http::error::need_more) ec = {};
      if (!ec && used != n) ec = http::error::body_limit;  // Beast takes a sized body whole
      continue;
    }
    auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 64 * 1024)), kTuple);
    if (read_ec) co_return read_ec;
    buffer.commit(n);
    parse_buffered(parser, buffer, true, ec);
  }
  co_return ec;
}

// Watches a write that waits for its client: once the client has taken
// nothing for the stall time-out, counted from the last it took, the
// connection is cut off. What a client of this machine has taken is what its
// own socket has read, as the system shows it. Its acknowledgements tell
// little: its receive buffer fills within moments of the first bytes whether
// it reads or not, and once full, it opens again only after a read of most
// of a loopback segment (64 KiB), so a client reading a few KiB a second
// would look stalled. A client elsewhere is judged by its acknowledgements,
// which on a network follow its reads closely. Progress is looked at in
// short steps.
class StallWatch {
 public:
  StallWatch(net::ip::tcp::socket& socket, std::chrono::milliseconds limit)
      : state_(std::make_shared<State>(socket, limit)) {
    arm(state_);
  }
  ~StallWatch() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

 private:
  struct State {
    State(net::ip::tcp::socket& s, std::chrono::milliseconds l)
        : timer(s.get_executor()),
          socket(&s),
          limit(l),
          step(std::clamp(l / 20, std::chrono::milliseconds(10), std::chrono::milliseconds(500))),
          peer_read(platform::local_peer_bytes_read(s.native_handle())),
          unacknowledged(platform::unacknowledged_bytes(s.native_handle())),
          progress(Clock::now()) {}
    net::steady_timer timer;
    net::ip::tcp::socket* socket;  // null once the write is over
    std::chrono::milliseconds limit;
    std::chrono::milliseconds step;
    std::optional<uint64_t> peer_read;     // what a client of this machine has read
    std::optional<size_t> unacknowledged;  // otherwise, what the client has not acknowledged
    Clock::time_point progress;            // when the client last took something
  };

  // Whether the client took something since the last look.
  static bool took_some(State& state) {
    const int fd = state.socket->native_handle();
    if (state.peer_read) {
      auto read = platform::local_peer_bytes_read(fd);
      if (!read || *read <= *state.peer_read) return false;
      state.peer_read = read;
      return true;
    }
    // Nothing is written meanwhile: fewer bytes unacknowledged is the client taking some.
    auto now = platform::unacknowledged_bytes(fd);
    if (!now || !state.unacknowledged || *now >= *state.unacknowledged) return false;
    state.unacknowledged = now;
    return true;
  }

  static void arm(const std::shared_ptr<State>& state) {
    state->timer.expires_after(state->step);
    state->timer.async_wait([state](const beast::error_code& ec) {
      if (ec || !state->socket) return;
      if (took_some(*state)) {
        state->progress = Clock::now();
      } else if (Clock::now() - state->progress >= state->limit) {
        cut_off(*state->socket);
        return;
      }
      arm(state);
    });
  }

  // What the client has not taken is dropped, not left for the system to
  // keep offering it: the write ends, and with it the connection.
  static void cut_off(net::ip::tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  std::shared_ptr<State> state_;
};

// Writing one answer: what the socket takes at once goes at once; while the
// client takes nothing, the connection counts as waiting (a newcomer past the
// most connections may take its place), and once it has taken nothing for the
// stall time-out it is closed.
struct AnswerWriter {
  beast::tcp_stream& stream;
  ConnectionSlot& slot;
  const ConnectionContext& context;
  std::optional<ToolTicket> ticket;  // the deferred work's place among the calls, if it has any
  Room room;                         // the answer's room in the server's total, held until it is out

  template <class Buffers>
  net::awaitable<bool> send(const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
      beast::error_code ec;
      rest.consume(stream.socket().write_some(rest, ec));
      if (!ec) continue;
      if (ec != net::error::would_block && ec != net::error::try_again) co_return false;
      slot.waiting();
      StallWatch stall(stream.socket(), context.settings->answer_stall_timeout);
      auto [wait_ec, n] = co_await stream.async_write_some(rest, kTuple);
      if (wait_ec) co_return false;
      slot.busy();
      rest.consume(n);
    }
    co_return true;
  }

  net::awaitable<bool> send_chunk(const std::string& text) {
    if (text.empty()) co_return true;
    co_return co_await send(http::make_chunk(net::buffer(text)));
  }

  // Hands `work` to a tool thread.
  std::shared_ptr<Pending> start(const net::any_io_executor& strand, std::function<std::string(const AnswerRoom&)> work) {
    return start_deferred(context, strand, std::move(work), std::move(*ticket));
  }

  // The outcome of the work, and its answer's room.
  bool settle(Pending& pending, std::string& body) {
    if (!pending.text) return false;
    body = std::move(*pending.text);
    room = std::move(pending.room);
    return true;
  }
};

// Writes a chunked answer: the head at once, then the body when it is ready,
// with keep-alive comments while deferred work runs. False when the
// connection cannot go on.
net::awaitable<bool> write_chunked(AnswerWriter& writer, HttpResponse& response, bool keep_alive) {
  const std::string head = response_head(response, keep_alive, writer.context.settings->idle_timeout);
  if (!co_await writer.send(net::buffer(head))) co_return false;
  if (response.deferred) {
    auto pending = writer.start(co_await net::this_coro::executor, std::move(response.deferred));
    auto period = response.keep_alive.count() > 0 ? response.keep_alive : std::chrono::milliseconds(15000);
    while (!pending->done) {
      pending->wake.expires_after(period);
      co_await pending->wake.async_wait(kTuple);
      if (pending->done) break;
      // The call runs to its end when the client has gone; only its answer is lost.
      if (!co_await writer.send_chunk(response.keep_alive_comment)) co_return false;
    }
    if (!writer.settle(*pending, response.body)) co_return false;
  }
  if (!co_await writer.send_chunk(response.body)) co_return false;
  co_return co_await writer.send(http::make_chunk_last());
}

net::awaitable<bool> write_whole(AnswerWriter& writer, HttpResponse& response, bool keep_alive) {
  if (response.deferred_answer) {
    // The work fills its own answer; it is read here only after the work is done.
    auto settled = std::make_shared<HttpResponse>();
    response.deferred = [settled, answer = std::move(response.deferred_answer)](const AnswerRoom&) {
      answer(*settled);
      return std::string();
    };
    auto pending = writer.start(co_await net::this_coro::executor, std::move(response.deferred));
    while (!pending->done) co_await pending->wake.async_wait(kTuple);
    std::string ignored;
    if (!writer.settle(*pending, ignored)) co_return false;
    response = std::move(*settled);
  }
  if (response.deferred) {
    auto pending = writer.start(co_await net::this_coro::executor, std::move(response.deferred));
    while (!pending->done) co_await pending->wake.async_wait(kTuple);
    if (!writer.settle(*pending, response.body)) co_return false;
  }
  keep_writable(response);
  const std::string head = response_head(response, keep_alive, writer.context.settings->idle_timeout);
  const std::array<net::const_buffer, 2> pieces{net::buffer(head), net::buffer(response.body)};
  co_return co_await writer.send(pieces);
}

// The answer instead of deferred work that the server takes no more of for now.
void answer_busy(HttpResponse& response, const std::string& why) {
  auto busy = std::move(response.busy);
  response = HttpResponse{};
  if (busy) {
    busy(response, why);
  } else {
    response.status = 503;
    response.set_content("Service Unavailable: " + why, "text/plain; charset=utf-8");
  }
  keep_writable(response);
}

// A request of this size or more is worked out (its JSON parsed, a quick call
// answered) on the large-request thread: on the I/O thread, a few of them at
// once kept every other connection, /health too, waiting for seconds.
constexpr size_t kLargeRequest = 4 * 1024;

// Hands the request to the server's routes, then gives deferred work its place
// among the calls waiting for a tool thread. Past their bounds the answer is
// the busy one, and what the work held (its parsed request) goes at once, on
// the thread that made it. False when the call was refused so.
bool work_out(const HttpDispatch& dispatch, ToolQueue& queue, HttpRequest& request, HttpResponse& response,
              std::optional<ToolTicket>& ticket) {
  try {
    dispatch(request, response);
  } catch (...) {
    response = HttpResponse{};
    response.status = 500;
  }
  // What the request needs later, the route has taken from it: its text goes
  // before a long call is waited for.
  std::string().swap(request.body);
  keep_writable(response);
  if (!response.deferred && !response.deferred_answer) return true;
  auto entered = queue.enter(response.deferred_holds);
  if (!entered.ok()) {
    answer_busy(response, entered.error());
    return false;
  }
  ticket.emplace(std::move(entered).value());
  return true;
}

// A large request worked out on the large-request thread. The thread takes
// the next request only once this one holds no more than the calls' bounds
// allow.
struct Dispatched : Handoff {
  using Handoff::Handoff;
  HttpRequest request;
  HttpResponse response;
  std::optional<ToolTicket> ticket;
  bool admitted = true;
};

std::shared_ptr<Dispatched> start_dispatch(const ConnectionContext& context, const net::any_io_executor& strand,
                                           HttpRequest request) {
  auto job = std::make_shared<Dispatched>(strand);
  job->request = std::move(request);
  net::post(*context.large_requests, [job, dispatch = context.dispatch, queue = context.queue]() mutable {
    job->admitted = work_out(*dispatch, *queue, job->request, job->response, job->ticket);
    hand_back(std::move(job));
  });
  return job;
}

}  // namespace

// GCC 12 takes Asio's coroutine frame, allocated and freed by Asio's own pair,
// for a mismatched new and delete once it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// The answer to a request that could not be read, by why.
int refusal_status(const beast::error_code& ec, const RequestReader& parser) {
  if (parser.unknown_coding()) return 501;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  if (ec == net::error::no_buffer_space) return 503;
  return 400;
}

// Reads one request, whose first bytes are in `buffer`, and answers it; false
// when the connection cannot go on. A coroutine of its own, so that what a
// request needs is held only while it is served, not by every idle connection.
net::awaitable<bool> serve_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   const ConnectionContext& context, const std::shared_ptr<Watch>& watch,
                                   ConnectionSlot& slot, bool peer_on_loopback) {
  const HttpServerSettings& settings = *context.settings;
  // From its first byte, the whole request must arrive within the deadline.
  // What has arrived is parsed at once; only a request still on its way is
  // awaited, under the deadline.
  const auto deadline = Clock::now() + settings.request_deadline;
  RequestReader parser;
  parser.limit_head(settings.max_header_bytes);
  parser.limit_body(settings.max_body_bytes);
  parser.limit_framing(settings.max_chunk_framing_bytes);
  Room room;
  beast::error_code ec;
  bool timed = false;  // the stream's own timer is set only while it waits
  auto time_the_wait = [&] {
    stream.expires_at(deadline);
    timed = true;
  };
  parse_buffered(parser, buffer, false, ec);
  if (!ec && !parser.is_header_done()) {
    time_the_wait();
    ec = co_await read_head(stream, buffer, parser);
  }
  if (!ec && !parser.is_done()) {
    if (beast::iequals(parser.request().header_or_empty("Expect"), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      time_the_wait();
      auto [continue_ec, sent] = co_await net::async_write(stream, net::buffer(kContinue), kTuple);
      if (continue_ec) co_return false;
    }
    parse_buffered(parser, buffer, true, ec);
    if (!ec && !parser.is_done()) {
      time_the_wait();
      ec = co_await read_body(stream, buffer, parser, context, watch, room, deadline);
    }
  }
  if (ec) {
    if (quietly_closed(ec)) co_return false;
    room.release();
    if (!timed) stream.expires_at(deadline);
    co_await refuse_and_close(stream, refusal_status(ec, parser), settings);
    co_return false;
  }
  if (timed) stream.expires_never();
  room.shrink_to(parser.room_kept());
  slot.busy();

  const bool keep_alive = parser.keep_alive();
  HttpRequest request = parser.take();
  request.peer_on_loopback = peer_on_loopback;
  HttpResponse response;
  AnswerWriter writer{stream, slot, context, std::nullopt, Room()};
  bool admitted = true;
  if (request.body.size() < kLargeRequest) {
    admitted = work_out(*context.dispatch, *context.queue, request, response, writer.ticket);
  } else {
    const net::any_io_executor strand = co_await net::this_coro::executor;
    auto job = start_dispatch(context, strand, std::move(request));
    while (!job->done) co_await job->wake.async_wait(kTuple);
    response = std::move(job->response);
    if (job->ticket) writer.ticket.emplace(std::move(*job->ticket));
    admitted = job->admitted;
  }
  // The body's room stays until the answer is out: a call waiting for a tool
  // thread holds what it took from the body, so calls queued behind long ones
  // count against the total too. A call refused holds nothing more.
  if (!admitted) room.release();
  bool written = response.chunked ? co_await write_chunked(writer, response, keep_alive)
                                  : co_await write_whole(writer, response, keep_alive);
  room.release();
  if (response.body.size() >= kLargeAnswer) {
    // A large answer is out, or its client gone: the server need not keep its peak.
    std::string().swap(response.body);
    writer.room.release();
    platform::give_back_much_freed_memory();
  }
  if (!written) co_return false;
  if (!keep_alive) {
    beast::error_code ignored;
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    co_return false;
  }
  co_return true;
}

net::awaitable<void> serve_connection(net::ip::tcp::socket socket, ConnectionContext context, ConnectionSlot slot,
                                      std::shared_ptr<Watch> watch) {
  const HttpServerSettings& settings = *context.settings;
  beast::tcp_stream stream(std::move(socket));
  watch->socket = &stream.socket();
  WatchEnd watch_end{watch};
  beast::error_code mode_ec;
  stream.socket().non_blocking(true, mode_ec);  // answers are written at once when they fit
  if (mode_ec) co_return;
  beast::error_code peer_ec;
  const auto peer = stream.socket().remote_endpoint(peer_ec);
  const bool peer_on_loopback = !peer_ec && is_loopback_peer(peer.address());
  beast::flat_buffer buffer;
  watch->timer.expires_after(settings.idle_timeout);
  watch_idle(watch, settings.idle_timeout);
  for (;;) {
    slot.waiting();
    // Between requests the connection only waits, up to the idle time-out.
    if (buffer.size() == 0) {
      // An idle connection holds no buffer: many kept-alive connections then
      // cost little memory, and the memory of one serves the next.
      buffer.shrink_to_fit();
      watch->idle_until = Clock::now() + settings.idle_timeout;
      watch->waiting = true;
      // The socket itself: the stream's own timer is not armed while idle.
      beast::error_code ec;
      size_t n = 0;
      while (!ec && n == 0) {
        auto [wait_ec] = co_await stream.socket().async_wait(net::socket_base::wait_read, kTuple);
        if (wait_ec) co_return;
        n = stream.socket().read_some(buffer.prepare(4096), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
        else if (!ec && n == 0) ec = net::error::eof;
      }
      watch->waiting = false;
      if (ec) co_return;
      buffer.commit(n);
      slot.waiting();  // a request has begun: its wait counts from now
    }
    if (!co_await serve_request(stream, buffer, context, watch, slot, peer_on_loopback)) co_return;
  }
}

}  // namespace

#pragma GCC diagnostic pop

void start_connection(net::ip::tcp::socket socket, const ConnectionContext& context) {
  auto watch = std::make_shared<Watch>(socket.get_executor());
  ConnectionSlot slot = context.slots->take([watch] { on_connection(watch, [](Watch& w) { w.close(); }); });
  auto executor = socket.get_executor();
  net::co_spawn(executor, serve_connection(std::move(socket), context, std::move(slot), std::move(watch)),
                [](std::exception_ptr) {});
}

}  // namespace zav::mcp
