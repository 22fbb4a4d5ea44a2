#pragma once
// One HTTP exchange as the routes of the local server see it, free of the
// server library underneath: the request read whole, and the answer to write.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav::mcp {

struct OAuthState;

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // as sent, query included
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Values of the route's "{name}" segments.
  std::map<std::string, std::string> path_params;
  // The OAuth front's state, handed to every route.
  std::shared_ptr<OAuthState> oauth;
  // The client connected from a loopback address: a program on this machine.
  bool peer_on_loopback = false;

  // The first value of a header, by name in any case; a view into `headers`.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view header_or_empty(std::string_view name) const { return header(name).value_or(std::string_view()); }
};

// Asked by deferred work, on its tool thread, before it writes out an answer
// of at most `bytes`: waits while the answers not yet taken by their clients
// fill the server's total, and holds the room until this answer is out.
// False when the server is going: nothing is to be written then.
using AnswerRoom = std::function<bool(size_t bytes)>;

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they go out
  std::string body;

  // Work that blocks (a tool call): it runs on the tool pool, never on a
  // connection's thread, and what it gives becomes the body. A large body is
  // written only with room for it.
  std::function<std::string(const AnswerRoom&)> deferred;
  // What the deferred work holds until it has run (its parsed request): it
  // counts against the server's total for calls waiting for a tool thread.
  size_t deferred_holds = 0;
  // The answer instead of the deferred work when the server takes no more
  // calls for now (`why` says which bound they met); a bare 503 without it.
  std::function<void(HttpResponse&, const std::string& why)> busy;
  // Work that blocks and settles the whole answer (status, headers, body): it
  // runs on the tool pool, and the answer it fills in is sent whole.
  std::function<void(HttpResponse&)> deferred_answer;
  // Sent chunked; while deferred work runs, `keep_alive_comment` goes out
  // every `keep_alive` so that intermediaries keep the stream open.
  bool chunked = false;
  std::chrono::milliseconds keep_alive{0};
  std::string keep_alive_comment;

  // Replaces a header of that name or adds it.
  void set_header(std::string name, std::string value);
  void set_content(std::string text, std::string content_type);
};

using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

}  // namespace zav::mcp
