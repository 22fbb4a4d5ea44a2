#include "mcp_server/protocol/streamable_http.h"

#include <memory>
#include <stdexcept>

#include <boost/beast/core/string.hpp>

#include "config/env_switch.h"
#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "mcp_server/protocol/json_rpc.h"
#include "mcp_server/protocol/mcp_protocol.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// JSON-RPC leaves -32000 to -32099 to the server's own errors.
constexpr int kServerBusy = -32000;

// The media type of a Content-Type or Accept entry, without its parameters.
std::string_view media_type_of(std::string_view content_type) {
  return trim_unicode_whitespace(content_type.substr(0, content_type.find(';')));
}

bool is_media_type(std::string_view content_type, std::string_view type) {
  return boost::beast::iequals(media_type_of(content_type), type);
}

void plain(HttpResponse& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

void json_answer(HttpResponse& response, int status, const json& body) {
  response.status = status;
  response.set_content(dump_json(body), "application/json");
}

std::string sse_event_head(std::chrono::milliseconds retry) {
  return "event: message\nretry: " + std::to_string(retry.count()) + "\ndata: ";
}

// Framed in the answer's own storage: a large answer (a capture's text) is
// not held twice while it is framed.
std::string sse_event(std::string data, std::chrono::milliseconds retry) {
  data.insert(0, sse_event_head(retry));
  data += "\n\n";
  return data;
}

// A tool call's answer written out between `head` and `tail`, once the server
// has room for it among the answers its clients have yet to take. The text
// is written once, in a block of the size asked for.
std::string answer_within_room(const json& answer, const AnswerRoom& room, std::string_view head = {},
                               std::string_view tail = {}) {
  const size_t most = head.size() + json_text_bound(answer) + tail.size();
  if (!room(most)) throw std::runtime_error("the server is going");
  std::string text;
  text.reserve(most);
  text += head;
  append_dump_json(text, answer);
  text += tail;
  return text;
}

// The JSON-RPC answer from what `answer` gives: its result or its error;
// nullopt when it gives none. A fault that escapes a tool ends only its own
// request, with an internal error.
template <class Give>
std::optional<json> rpc_answer(const RpcMessage& message, Give&& answer) {
  try {
    std::optional<ToolAnswer> given = answer();
    if (!given) return std::nullopt;
    if (!*given) return rpc_error(message.id, given->error());
    return rpc_result(message.id, std::move(*given).value());
  } catch (const std::exception& e) {
    return rpc_error(message.id, RpcError{kInternalError, std::string("internal error: ") + e.what()});
  }
}

// The message's params are spent.
json answer_message(McpHandler& handler, RpcMessage& message) {
  return *rpc_answer(message, [&] {
    return std::optional<ToolAnswer>(answer_request(handler, message.method, std::move(message.params)));
  });
}

// The answer when it can be had without waiting; nullopt sends the request to
// the pool, untouched.
std::optional<json> answer_message_at_once(McpHandler& handler, const RpcMessage& message) {
  return rpc_answer(message, [&] { return answer_request_at_once(handler, message.method, message.params); });
}

// A call whose parameters name no tool is refused at once.
bool call_may_block(McpHandler& handler, const json& params) {
  if (!params.is_object()) return false;
  auto name = params.find("name");
  return name != params.end() && name->is_string() && handler.tool_may_block(name->get_ref<const std::string&>());
}

// Answers 400 when the request names a protocol version this server does not
// speak; a request that names none is taken as it comes.
bool refuse_protocol_version(const HttpRequest& request, HttpResponse& response) {
  auto version = request.header(kProtocolVersionHeader);
  if (!version || is_supported_protocol_version(*version)) return false;
  std::string supported;
  for (std::string_view known : kSupportedProtocolVersions) supported += (supported.empty() ? "" : ", ") + std::string(known);
  json_answer(response, 400,
              rpc_error(nullptr, RpcError{kInvalidRequest, "Bad Request: Unsupported protocol version: " + std::string(*version) +
                                                               " (supported versions: " + supported + ")"}));
  return true;
}

// The server takes no more tool calls for now: the client may try again.
void refuse_busy(const json& id, const std::string& why, HttpResponse& response) {
  json_answer(response, 503, rpc_error(id, RpcError{kServerBusy, "Service Unavailable: " + why + "; try again later"}));
}

// Sessions in use are kept: a new one waits until one ends or falls idle.
void refuse_new_session(const RpcMessage& message, const SessionLimits& limits, HttpResponse& response) {
  refuse_busy(message.id,
              "too many open sessions (at most " + std::to_string(limits.max_sessions) + ", each used within the last " +
                  std::to_string(limits.idle.count()) + " s)",
              response);
}

}  // namespace

AnswerForm choose_answer_form(std::string_view accept) {
  if (is_blank(accept)) return AnswerForm::json;
  double json_q = -1, sse_q = -1;
  for (size_t start = 0; start < accept.size();) {
    size_t comma = accept.find(',', start);
    if (comma == std::string_view::npos) comma = accept.size();
    const std::string_view range = accept.substr(start, comma - start);
    start = comma + 1;
    double q = 1.0;
    size_t at = range.find(';');
    while (at != std::string_view::npos) {
      size_t next = range.find(';', at + 1);
      std::string_view param =
          trim_unicode_whitespace(range.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
      if (param.size() >= 2 && boost::beast::iequals(param.substr(0, 2), "q=")) {
        try {
          q = std::stod(trimmed_lower(param.substr(2)));
        } catch (...) {
          q = 0;
        }
      }
      at = next;
    }
    if (q <= 0) continue;
    const std::string_view type = media_type_of(range);
    auto is = [&](std::string_view known) { return boost::beast::iequals(type, known); };
    bool any = is("*/*");
    if (any || is("application/json") || is("application/*")) json_q = std::max(json_q, q);
    if (any || is("text/event-stream") || is("text/*")) sse_q = std::max(sse_q, q);
  }
  if (json_q < 0 && sse_q < 0) return AnswerForm::not_acceptable;
  return json_q >= sse_q ? AnswerForm::json : AnswerForm::event_stream;
}

StreamableHttpTransport::StreamableHttpTransport(SessionFactory factory, TransportSettings settings)
    : sessions_(std::move(factory), settings.sessions), settings_(settings) {}

void StreamableHttpTransport::handle(const HttpRequest& request, HttpResponse& response) {
  if (request.method == "POST") return handle_post(request, response);
  if (request.method == "GET") return handle_get(request, response);
  if (request.method == "DELETE") return handle_delete(request, response);
  handle_other(request, response);
}

void StreamableHttpTransport::handle_post(const HttpRequest& request, HttpResponse& response) {
  AnswerForm form = choose_answer_form(request.header_or_empty("Accept"));
  if (form == AnswerForm::not_acceptable)
    return plain(response, 406, "Not Acceptable: Client must accept application/json or text/event-stream");
  if (!is_media_type(request.header_or_empty("Content-Type"), "application/json"))
    return plain(response, 415, "Unsupported Media Type: Content-Type must be application/json");

  auto read = read_rpc_message(request.body);
  if (!read)
    return json_answer(response, 400, rpc_error(nullptr, RpcError{read.error().code, read.error().message}));
  RpcMessage message = std::move(read).value();

  std::shared_ptr<McpHandler> handler;
  std::string new_session;
  if (auto id = request.header(kSessionHeader)) {
    handler = sessions_.find(*id);
    if (!handler) return plain(response, 404, "Not Found: Session not found");
  } else if (message.kind == MessageKind::request && message.method == "initialize") {
    auto opened = sessions_.open();
    if (!opened) return refuse_new_session(message, sessions_.limits(), response);
    std::tie(new_session, handler) = std::move(*opened);
  } else {
    return plain(response, 400, "Bad Request: Mcp-Session-Id header is required");
  }
  // "initialize" negotiates its version in the body; later requests name theirs.
  if (new_session.empty() && refuse_protocol_version(request, response)) return;

  if (message.kind != MessageKind::request) {
    response.status = 202;
    return;
  }

  if (!new_session.empty()) {
    json answer = answer_message(*handler, message);
    if (answer.contains("error")) {
      sessions_.close(new_session);  // a failed initialize opens nothing
    } else {
      response.set_header(kSessionHeader, new_session);
    }
    if (form == AnswerForm::json) return json_answer(response, 200, answer);
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_content(sse_event(dump_json(answer), settings_.sse_retry), "text/event-stream");
    return;
  }

  // A tool may hold its thread for minutes: such a call goes to the pool
  // unless it can answer without waiting. Everything else answers at once.
  std::optional<std::string> answer = written_answer(*handler, message);
  if (!answer) {
    std::optional<json> value;
    if (message.method == "tools/call" && call_may_block(*handler, message.params))
      value = answer_message_at_once(*handler, message);
    else
      value = answer_message(*handler, message);
    if (value) answer = dump_json(*value);
  }
  response.status = 200;
  if (!answer) {
    // The call waits for a tool thread holding its parsed request; past the
    // server's bounds it is refused at once instead.
    response.deferred_holds = message.footprint;
    response.busy = [id = message.id](HttpResponse& busy, const std::string& why) { refuse_busy(id, why, busy); };
  }
  // While the call waits and runs, its session is in use.
  auto call = answer ? nullptr
                     : std::make_shared<SessionRegistry::Call>(sessions_.begin_call(request.header_or_empty(kSessionHeader)));
  if (form == AnswerForm::json) {
    response.set_header("Content-Type", "application/json");
    if (answer) {
      response.body = std::move(*answer);
      return;
    }
    auto pending = std::make_shared<RpcMessage>(std::move(message));
    response.deferred = [handler, pending, call](const AnswerRoom& room) {
      return answer_within_room(answer_message(*handler, *pending), room);
    };
    return;
  }

  // Event stream: the answer is worked out while the stream is open, with a
  // comment every keep-alive period so that a long tool call keeps it alive.
  response.set_header("Cache-Control", "no-cache");
  response.set_header("Content-Type", "text/event-stream");
  response.chunked = true;
  response.keep_alive = settings_.sse_keep_alive;
  response.keep_alive_comment = ": keep-alive\n\n";
  auto retry = settings_.sse_retry;
  if (answer) {
    response.body = sse_event(std::move(*answer), retry);
    return;
  }
  auto pending = std::make_shared<RpcMessage>(std::move(message));
  response.deferred = [handler, pending, retry, call](const AnswerRoom& room) {
    return answer_within_room(answer_message(*handler, *pending), room, sse_event_head(retry), "\n\n");
  };
}

void StreamableHttpTransport::handle_get(const HttpRequest&, HttpResponse& response) {
  // The server never sends messages of its own, so it offers no GET stream.
  response.set_header("Allow", "POST, DELETE");
  plain(response, 405, "Method Not Allowed: this server offers no event stream");
}

void StreamableHttpTransport::handle_delete(const HttpRequest& request, HttpResponse& response) {
  auto id = request.header(kSessionHeader);
  if (!id) return plain(response, 400, "Bad Request: Mcp-Session-Id header is required");
  if (refuse_protocol_version(request, response)) return;
  if (!sessions_.close(*id)) return plain(response, 404, "Not Found: Session not found");
  response.status = 200;
}

void StreamableHttpTransport::handle_other(const HttpRequest&, HttpResponse& response) {
  response.set_header("Allow", "POST, DELETE");
  plain(response, 405, "Method Not Allowed");
}

}  // namespace zav::mcp
