/*
 * Implements the platform request core. `platform_session` copies the base URL and token pair out
 * of the snapshot. `platform_request` checks the session, sends through `send_platform_request`,
 * and on a 401 asks `renew_session` for a new access token before trying once more. The session is
 * shared across a call's requests and is changed in place: a renewal replaces its access token,
 * and an ended session empties both tokens. `read_answer` turns the final response into JSON or an
 * error.
 */
#include "tools/cloud/platform_request.h"

#include <nlohmann/json.hpp>

#include "base/outside_json.h"
#include "base/utf8.h"
#include "config/config.h"
#include "tools/cloud/token_refresh.h"

namespace zav::tools {
namespace {

// The stored pair has been removed; the session forgets it too.
Error session_expired(PlatformSession& session) {
  session.access_token.reset();
  session.refresh_token.reset();
  return Error(ErrorKind::unauthenticated, "session expired");
}

Error unreachable(const std::string& base, const HttpFailure& failure) {
  return Error(ErrorKind::unavailable, failure.message)
      .with_context("could not reach " + base + ": " + failure.message);
}

// The message of a failure answer: its string "error", else its string
// "detail", else the whole body as received.
std::string failure_message(const std::string& body) {
  // Given {"error": 5, "detail": "x"}, the number stops the search at "error" and the whole body
  // comes back; "detail" is only looked at when "error" is absent.
  auto parsed = parse_outside_json(body);
  if (!parsed || !parsed->is_object()) return body;
  auto member = parsed->find("error");
  if (member == parsed->end()) member = parsed->find("detail");
  if (member == parsed->end() || !member->is_string()) return body;
  return member->get<std::string>();
}

Result<nlohmann::json> read_answer(const HttpResponse& answer) {
  // Decoded lossily so that a body that is not valid UTF-8 still yields text for the parser and
  // for error messages.
  std::string text = to_utf8_lossy(answer.body);
  if (answer.status >= 200 && answer.status <= 299) {
    auto parsed = parse_outside_json(text);
    if (parsed) return std::move(parsed).value();
    // Nested too deep or not JSON at all, it cannot be read; why stays underneath.
    return Error(parsed.error().message).with_context("platform returned a non-JSON response");
  }
  // A 404 whose body is {"error":"gone"} gives "platform returned 404: gone".
  return Error("platform returned " + std::to_string(answer.status) + ": " + failure_message(text));
}

}  // namespace

std::string platform_base_url(const std::string& server_url) {
  // A URL made only of slashes, or an empty one, gives the empty string, which `platform_request`
  // reports as "no server configured".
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
  http.follow_redirects = false;
  http.body_limit = kPlatformAnswerLimit;
  http.drop_401_body = true;  // a 401 asks for a renewal, whatever it says
  return http_send(http);
}

Result<PlatformSession> platform_session(const ConfigSnapshot& snapshot) {
  if (snapshot.offline) return Error(ErrorKind::offline, "offline mode is on");
  const DiagnosisConfig& d = snapshot.config.diagnosis;
  return PlatformSession{snapshot.load_error, platform_base_url(d.server_url), d.access_token, d.refresh_token};
}

Result<nlohmann::json> platform_request(PlatformSession& session, const PlatformRequest& request,
                                        std::chrono::seconds timeout) {
  if (session.load_error) return *session.load_error;
  const std::string& base = session.base;
  if (base.empty()) return Error(ErrorKind::unauthenticated, "no server configured");
  if (!session.access_token || session.access_token->empty())
    return Error(ErrorKind::unauthenticated, "not authenticated");

  HttpResult answer = send_platform_request(base, request, *session.access_token, timeout);
  if (!answer) return unreachable(base, answer.error());
  if (answer->status == 401) {
    auto renewed = renew_session(base, SessionTokens{*session.access_token, session.refresh_token});
    if (!renewed) {
      // A lock that could not be taken says nothing about the tokens, so the session keeps them;
      // every other renewal failure ends the session.
      if (auto* locked = std::get_if<RefreshLockNotTaken>(&renewed.error())) return locked->error;
      return session_expired(session);
    }
    // Only the access token is replaced; the session's refresh token stays as it was read from the
    // snapshot.
    session.access_token = renewed->access_token;
    answer = send_platform_request(base, request, *session.access_token, timeout);
    if (!answer) return unreachable(base, answer.error());
    if (answer->status == 401) {
      (void)clear_platform_tokens();
      return session_expired(session);
    }
  }
  return read_answer(*answer);
}

}  // namespace zav::tools
