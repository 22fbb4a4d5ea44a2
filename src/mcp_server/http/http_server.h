#pragma once
// The event-driven HTTP/1.1 server under the local MCP server: connections
// cost no thread while idle or while their request arrives; deferred work
// (tool calls) runs on a bounded pool of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "mcp_server/http/http_message.h"

namespace zav::mcp {

struct HttpServerSettings {
  size_t max_body_bytes = 4 * 1024 * 1024;
  // Request bodies held at once by all connections together, past the first
  // 16 KiB of each, which its connection holds: as many of the largest as
  // there are tool threads. A body holds its room until its answer is out,
  // a call waiting for a tool thread too. A body that would pass it waits,
  // unread, until room is given back, and gets 503 if its deadline comes first.
  size_t max_body_bytes_held = 64 * 1024 * 1024;
  // The head; also a chunk line or the trailer, each held whole while it arrives.
  size_t max_header_bytes = 64 * 1024;
  // All the chunk lines and the trailer of one chunked body.
  size_t max_chunk_framing_bytes = 1024 * 1024;
  // Connections open at once, held below the process's open-file limit too:
  // an eighth of that, at least 64, stays for files, ports and child
  // processes. A newcomer past it takes the place of the connection that has
  // waited longest for its request.
  size_t max_connections = 4096;
  // Threads that read, route and write. One is plenty for a local server:
  // everything on them is short, and each more costs wake-ups between them.
  size_t io_threads = 1;
  // Threads for deferred work; calls past this many wait for a free one.
  size_t tool_threads = 16;
  // Calls waiting for a tool thread. Past it a call is answered at once that
  // the server is busy: it holds neither its connection nor its request.
  size_t max_waiting_calls = 64;
  // What the parsed requests of the calls waiting and running hold at once
  // (many small values take many times their text). Past it too, a call is
  // answered at once that the server is busy.
  size_t max_parsed_bytes_held = 256 * 1024 * 1024;
  // Answers made on the tool threads and not yet taken by their clients. A
  // call whose answer would pass it waits, on its tool thread, for room.
  size_t max_answer_bytes_held = 256 * 1024 * 1024;
  // A client that takes none of its answer's bytes for this long is closed.
  std::chrono::milliseconds answer_stall_timeout{10000};
  // A kept-alive connection with no request in sight is closed after this.
  std::chrono::milliseconds idle_timeout{5000};
  // The whole request head and body must arrive within this.
  std::chrono::milliseconds request_deadline{30000};
};

// Answers one request: fills the response, possibly leaving deferred work.
using HttpDispatch = std::function<void(HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  HttpServer(HttpServerSettings settings, HttpDispatch dispatch);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Resolves `host` and listens on the first address that binds; the error
  // is the system's own message.
  Status bind(const std::string& host, uint16_t port);
  int bound_port() const;
  // Serves on the calling thread and the other I/O threads until stop().
  Status serve();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zav::mcp
