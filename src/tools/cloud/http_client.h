#pragma once
// The program's one HTTP client, a blocking exchange through libcurl: GET and
// POST with chosen headers and body, one time-limit for the whole exchange, a
// size limit on the answer's body, the answer's status, content type and whole
// body in memory. Failures carry the client's own error text and say whether
// they came before the answer (the request) or while its body was read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zav::tools {

enum class HttpMethod { get, post, head };

inline constexpr uint64_t kKiB = 1024;
inline constexpr uint64_t kMiB = 1024 * kKiB;
// Enough for a small answer: a token pair, a diagnosis, a generated header,
// an error text, a checksum list.
inline constexpr uint64_t kSmallAnswerLimit = 1 * kMiB;
// For a body handed over in pieces and not kept, whose reader bounds what it
// holds of it.
inline constexpr uint64_t kNoBodyLimit = UINT64_MAX;

// "1 MiB", "64 KiB", or "1000 bytes" when neither divides it.
std::string byte_size_text(uint64_t bytes);

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with POST; no Content-Type goes with it unless `headers` names one.
  std::optional<std::string> body;
  std::chrono::seconds timeout{30};  // the whole exchange; zero sets no such limit
  // Limits for a long answer read as it arrives: on setting up the connection,
  // and on any pause without a byte while waiting for the answer or its body.
  std::optional<std::chrono::seconds> connect_timeout;
  std::optional<std::chrono::seconds> stall_timeout;
  // When set, the body is handed over piece by piece as it arrives, with the
  // answer's status, instead of being kept; returning false ends the transfer
  // quietly (the answer counts as received).
  std::function<bool(long status, std::string_view piece)> on_body_piece;
  // Redirects are followed for http and https only, also for their targets.
  bool follow_redirects = true;
  // An answer with status 400..599 is a request failure instead of a body.
  bool fail_on_error_status = false;
  // When set, the body of a 2xx answer goes here in pieces instead of into
  // memory, and the bodies of other answers are dropped; answering false
  // stops the transfer as a failure to read the body.
  std::function<bool(std::string_view piece)> body_sink;
  // The most bytes of body taken from the answer, chosen for what it carries,
  // whether kept, sunk or handed over in pieces. A body that is announced or
  // turns out longer fails (`over_limit`) before any byte past the limit is
  // taken.
  uint64_t body_limit = kSmallAnswerLimit;
  // The caller reads nothing of a 401 answer but its status: its body is
  // dropped unread, whatever its size, and the answer counts as received.
  bool drop_401_body = false;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // empty when the answer names none
  std::string body;
  std::string location;      // the final answer's Location header as sent
  std::string redirect_url;  // where a redirect not followed points, made absolute
};

struct HttpFailure {
  enum class Stage { request, body };
  Stage stage = Stage::request;
  std::string message;  // the HTTP client's text
  long status = 0;      // of the answer whose body broke off
  // The body was longer than the request's limit; `message` names the limit:
  // "answer larger than the 1 MiB limit".
  bool over_limit = false;
};

using HttpResult = Result<HttpResponse, HttpFailure>;

HttpResult http_send(const HttpRequest& request);

struct HttpGetOptions {
  std::chrono::seconds timeout{30};
  bool fail_on_error_status = false;
  uint64_t body_limit = kSmallAnswerLimit;
};

// A GET that follows redirects.
HttpResult http_get(const std::string& url, const HttpGetOptions& options = {});

// `base` with `query` appended as a form-encoded query string ("a=b+c&d=%26"),
// in the given order; `base` unchanged when the list is empty.
std::string with_query(const std::string& base, const std::vector<std::pair<std::string, std::string>>& query);

// The code and its standard reason phrase ("401 Unauthorized"); a code without
// one gives "599 <unknown status code>".
std::string status_line_text(long status);

}  // namespace zav::tools
