// Sign-in, refresh and logout requests to the platform and the decoding of its
// token answers. Only the outermost message of an error is ever shown; the
// transport or decoding failure behind it stays underneath.
#include "tools/cloud/platform_auth.h"

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "tools/cloud/http_client.h"

namespace zav::tools {
namespace {

// Builds the decoding record once per Payload type, on the first call, so `name` only counts then.
// Both payload types share the three member names, and each member is required, so a missing one
// fails the decode.
template <class Payload>
const strict_json::Record<Payload>& token_record(const char* name) {
  static const strict_json::Record<Payload> record = [name] {
    strict_json::Record<Payload> r(name);
    r.text("access_token", &Payload::access_token, strict_json::WhenMissing::fail)
        .text("refresh_token", &Payload::refresh_token, strict_json::WhenMissing::fail)
        .u64("expires_in", &Payload::expires_in, strict_json::WhenMissing::fail);
    return r;
  }();
  return record;
}

// The three messages one exchange can fail with. `refused` gets the status appended, so a 503 from
// the refresh URL reads "token refresh failed (HTTP " followed by the status text and ")".
struct ExchangeTexts {
  const char* unreachable;
  const char* refused;  // followed by " (HTTP {status})"
  const char* invalid;
};

// One JSON POST of the sign-in service and the decoding of its answer.
template <class Payload>
Result<Payload> token_exchange(const std::string& url, const nlohmann::json& body, std::chrono::seconds timeout,
                               const ExchangeTexts& texts, Result<Payload> (*decode)(const std::string&)) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = timeout;
  // Redirects are not followed, so a 3xx answer reaches the status check below and is refused like
  // any other non-2xx status.
  request.follow_redirects = false;
  HttpResult answer = http_send(request);
  // An answer larger than the client accepts counts as an invalid answer rather than an
  // unreachable server, and its message is kept in the context text.
  if (!answer && answer.error().over_limit)
    return Error(answer.error().message).with_context(std::string(texts.invalid) + ": " + answer.error().message);
  if (!answer) {
    // A failure while reading the body means the server was reached, so only failures at earlier
    // stages are `ErrorKind::unavailable`.
    auto kind = answer.error().stage == HttpFailure::Stage::body ? ErrorKind::other : ErrorKind::unavailable;
    return Error(kind, answer.error().message).with_context(texts.unreachable);
  }
  if (answer->status < 200 || answer->status > 299)
    return Error(ErrorKind::invalid_input, std::string(texts.refused) + " (HTTP " + status_line_text(answer->status) + ")");
  // Only a 2xx body is decoded, and a decoding failure keeps its own error as the cause under the
  // `invalid` text.
  auto decoded = decode(answer->body);
  if (!decoded) return std::move(decoded).error().with_context(texts.invalid);
  return decoded;
}

}  // namespace

Result<LoginPayload> decode_login_payload(const std::string& text) {
  return strict_json::read_record(std::string_view(text), token_record<LoginPayload>("LoginPayload"),
                                  strict_json::TextSource::outside);
}

Result<RefreshPayload> decode_refresh_payload(const std::string& text) {
  return strict_json::read_record(std::string_view(text), token_record<RefreshPayload>("RefreshPayload"),
                                  strict_json::TextSource::outside);
}

Result<LoginPayload> password_login(const std::string& server, const std::string& email, const std::string& password,
                                    std::chrono::seconds timeout) {
  // Keys come out sorted, which is also the order the platform documents.
  nlohmann::json body = {{"email", email}, {"password", password}};
  return token_exchange<LoginPayload>(server + "/api/auth/login", body, timeout,
                                      {"failed to reach diagnosis server for login", "login failed",
                                       "invalid login response from server"},
                                      &decode_login_payload);
}

Result<RefreshPayload> refresh_tokens(const std::string& server, const std::string& refresh_token,
                                      std::chrono::seconds timeout) {
  return token_exchange<RefreshPayload>(server + "/api/auth/refresh", {{"refresh_token", refresh_token}}, timeout,
                                        {"failed to reach diagnosis server for token refresh", "token refresh failed",
                                         "invalid refresh response from server"},
                                        &decode_refresh_payload);
}

// Unlike the token exchanges, this sends no body and no Content-Type, only the bearer header, and
// nothing is read back.
void platform_logout(const std::string& server, const std::string& access_token, std::chrono::seconds timeout) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server + "/api/auth/logout";
  request.headers = {{"Authorization", "Bearer " + access_token}};
  request.timeout = timeout;
  request.follow_redirects = false;
  (void)http_send(request);
}

Status sign_out(const std::string& server, const DiagnosisConfig& diagnosis) {
  // The notice uses the default logout timeout and its outcome is ignored, so the stored pair is
  // cleared even when the server cannot be reached.
  if (diagnosis.access_token) platform_logout(server, *diagnosis.access_token);
  return clear_platform_tokens();
}

}  // namespace zav::tools
