/*
 * Sends one authenticated request to the configured platform server and returns the answer's JSON.
 * platform_request loads the server address and tokens and trims the address; after a 401, if a
 * refresh token exists, it renews the access token once and sends the request again. A 401 that
 * remains clears the stored tokens. Other answers go to read_answer, which accepts only 2xx JSON.
 */
#include "tools/platform_request.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "config/config.h"
#include "tools/token_refresh.h"

namespace zav::tools {
namespace {

const char* const kSessionExpired = "session expired — run `zav auth login`";

// The raw client message is kept as the error text; the context adds which server could not be
// reached.
Error unreachable(const std::string& base, const HttpFailure& failure) {
  return Error(ErrorKind::unavailable, failure.message)
      .with_context("could not reach " + base + ": " + failure.message);
}

// The message of a failure answer: its string "error", else its string
// "detail", else the whole body as received.
std::string failure_message(const std::string& body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return body;
  auto member = parsed.find("error");
  if (member == parsed.end()) member = parsed.find("detail");
  if (member == parsed.end() || !member->is_string()) return body;
  return member->get<std::string>();
}

Result<nlohmann::json> read_answer(const HttpResponse& answer) {
  // The body is made valid UTF-8 before parsing, for both success and failure answers.
  std::string text = to_utf8_lossy(answer.body);
  if (answer.status >= 200 && answer.status <= 299) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // Any 2xx body that does not parse is an error, an empty one included.
    if (parsed.is_discarded()) return Error("platform returned a non-JSON response");
    return parsed;
  }
  return Error("platform returned " + std::to_string(answer.status) + ": " + failure_message(text));
}

}  // namespace

std::string platform_base_url(const std::string& server_url) {
  size_t end = server_url.find_last_not_of('/');
  return end == std::string::npos ? std::string() : server_url.substr(0, end + 1);
}

HttpResult send_platform_request(const std::string& base, const PlatformRequest& request,
                                 const std::string& access_token, std::chrono::seconds timeout) {
  HttpRequest http;
  http.method = request.method;
  http.url = with_query(base + request.path, request.query);
  http.headers = {{"Authorization", "Bearer " + access_token}};
  if (request.content_type) http.headers.emplace_back("Content-Type", *request.content_type);
  http.body = request.body;
  http.timeout = timeout;
  // Redirects are not followed, so a 3xx answer goes to read_answer and becomes a "platform
  // returned 3xx" error.
  http.follow_redirects = false;
  http.body_limit = kPlatformAnswerLimit;
  return http_send(http);
}

Result<nlohmann::json> platform_request(const PlatformRequest& request, std::chrono::seconds timeout) {
  auto diagnosis = load_diagnosis_config();
  if (!diagnosis) return std::move(diagnosis).error();
  const std::string base = platform_base_url(diagnosis->server_url);
  if (base.empty()) return Error(ErrorKind::invalid_input, "no server configured — run `zav auth login`");
  if (!diagnosis->access_token || diagnosis->access_token->empty())
    return Error(ErrorKind::invalid_input, "not authenticated — run `zav auth login`");

  HttpResult answer = send_platform_request(base, request, *diagnosis->access_token, timeout);
  if (!answer) return unreachable(base, answer.error());
  // Only one renewal and one resend happen. The renewal gets the expired access token, and a
  // failed renewal ends the call with the session-expired context.
  if (answer->status == 401 && diagnosis->refresh_token) {
    auto renewed = renew_access_token(base, *diagnosis->access_token);
    if (!renewed) return std::move(renewed).error().with_context(kSessionExpired);
    answer = send_platform_request(base, request, renewed->access_token, timeout);
    if (!answer) return unreachable(base, answer.error());
  }
  // Reached either by a 401 when no refresh token is stored or by a 401 on the resend; whether
  // clearing the tokens succeeded is ignored.
  if (answer->status == 401) {
    (void)clear_platform_tokens();
    return Error(kSessionExpired);
  }
  return read_answer(*answer);
}

}  // namespace zav::tools
