#pragma once
// The MCP streamable-HTTP transport on one endpoint: POST carries one JSON-RPC
// message and gets a JSON or an event-stream answer as the client's Accept
// prefers; DELETE ends a session; GET streams are not offered (405).

#include <chrono>
#include <string>

#include "mcp_server/http/http_message.h"
#include "mcp_server/protocol/session_registry.h"

namespace zav::mcp {

enum class AnswerForm { json, event_stream, not_acceptable };

// The answer form that the Accept header prefers (q-values honoured, JSON on a
// tie); a missing header accepts anything.
AnswerForm choose_answer_form(std::string_view accept);

struct TransportSettings {
  std::chrono::milliseconds sse_keep_alive{15000};
  std::chrono::milliseconds sse_retry{3000};
  SessionLimits sessions;
};

class StreamableHttpTransport {
 public:
  explicit StreamableHttpTransport(SessionFactory factory, TransportSettings settings = {});

  // Every method of the endpoint. A tool call's answer is left as deferred
  // work for the server to run off its connection threads.
  void handle(const HttpRequest& request, HttpResponse& response);

  void handle_post(const HttpRequest& request, HttpResponse& response);
  void handle_get(const HttpRequest& request, HttpResponse& response);
  void handle_delete(const HttpRequest& request, HttpResponse& response);
  void handle_other(const HttpRequest& request, HttpResponse& response);

  SessionRegistry& sessions() { return sessions_; }

 private:
  SessionRegistry sessions_;
  TransportSettings settings_;
};

inline constexpr const char* kSessionHeader = "Mcp-Session-Id";
inline constexpr const char* kProtocolVersionHeader = "MCP-Protocol-Version";

}  // namespace zav::mcp
