#pragma once
// The head of an answer as it goes on the wire: the status line, then the
// answer's headers and the connection's own, sorted by name.

#include <chrono>
#include <string>

#include "mcp_server/http/http_message.h"

namespace zav::mcp {

// False when a header name or value holds a line break, which would end the
// header early and start another: such an answer must not be sent.
bool headers_writable(const HttpResponse& response);

// `keep_alive`: the connection stays open, and says for how long when idle.
std::string response_head(const HttpResponse& response, bool keep_alive, std::chrono::milliseconds idle_timeout);

}  // namespace zav::mcp
