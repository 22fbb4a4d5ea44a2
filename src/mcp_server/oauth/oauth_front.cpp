#include "mcp_server/oauth/oauth_front.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/outside_json.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/config_snapshot.h"
#include "mcp_server/oauth/oauth_redirect.h"
#include "mcp_server/oauth/oauth_state.h"
#include "mcp_server/oauth/oauth_tokens.h"
#include "mcp_server/oauth/random_token.h"
#include "platform/crypto.h"
#include "tools/cloud/login_callback.h"
#include "tools/cloud/url_form.h"

namespace zav::mcp {
namespace {

using nlohmann::json;
using Fields = std::map<std::string, std::string>;

std::optional<std::string> field(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

void answer_json(HttpResponse& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void answer_error(HttpResponse& response, const std::string& error, int status = 400) {
  answer_json(response, status, json{{"error", error}});
}

// A table of parked authorizations or codes full of live entries.
void answer_busy(HttpResponse& response) { answer_error(response, "temporarily_unavailable", 503); }

// Leaves `work` to the tool threads; when too many calls wait for one, the
// client gets this front's own answer that it is busy.
void defer(HttpResponse& response, std::function<void(HttpResponse&)> work) {
  response.deferred_answer = std::move(work);
  response.busy = [](HttpResponse& busy, const std::string&) { answer_busy(busy); };
}

// A target that cannot travel as a header value (a control character in a
// stored frontend URL) gets an error, not a broken or split header.
void answer_redirect(HttpResponse& response, const std::string& location) {
  if (has_field_control(location)) {
    response.status = 500;
    response.set_content("failed to parse header value", "text/plain; charset=utf-8");
    return;
  }
  response.status = 303;
  response.set_header("Location", location);
}

void answer_tokens(HttpResponse& response, const McpTokenPair& pair) {
  answer_json(response, 200,
              json{{"access_token", pair.access_token},
                   {"expires_in", kOAuthTokenLifetimeSecs},
                   {"refresh_token", pair.refresh_token},
                   {"token_type", "bearer"}});
}

void answer_minted(HttpResponse& response) {
  auto pair = mint_oauth_tokens();
  if (!pair.ok()) return answer_error(response, "server_error", 500);
  answer_tokens(response, *pair);
}

void handle_protected_resource_metadata(const HttpRequest& request, HttpResponse& response) {
  const std::string& base = request.oauth->base_url;
  answer_json(response, 200, json{{"authorization_servers", json::array({base})}, {"resource", base}});
}

void handle_authorization_server_metadata(const HttpRequest& request, HttpResponse& response) {
  const std::string& base = request.oauth->base_url;
  answer_json(response, 200,
              json{{"authorization_endpoint", base + "/oauth/authorize"},
                   {"code_challenge_methods_supported", json::array({"S256"})},
                   {"grant_types_supported", json::array({"authorization_code", "refresh_token"})},
                   {"issuer", base},
                   {"registration_endpoint", base + "/oauth/register"},
                   {"response_types_supported", json::array({"code"})},
                   {"token_endpoint", base + "/oauth/token"}});
}

// The redirect URIs of a JSON registration body; none for any other body.
// nullopt when the body names one that cannot be registered.
std::optional<std::vector<std::string>> registered_uris(const std::string& body) {
  auto document = parse_outside_json(body);
  if (!document || !document->is_object() || !document->contains("redirect_uris")) return std::vector<std::string>{};
  const json& uris = (*document)["redirect_uris"];
  if (!uris.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& uri : uris) {
    if (!uri.is_string() || !registrable_redirect_uri(uri.get<std::string>())) return std::nullopt;
    out.push_back(uri.get<std::string>());
  }
  return out;
}

void handle_oauth_register(const HttpRequest& request, HttpResponse& response) {
  auto uris = registered_uris(request.body);
  if (!uris) return answer_error(response, "invalid_redirect_uri");
  // Loopback addresses are let through without registration: they take no room.
  std::vector<std::string> kept;
  std::copy_if(uris->begin(), uris->end(), std::back_inserter(kept),
               [](const std::string& uri) { return !is_loopback_http_uri(uri); });
  OAuthState& oauth = *request.oauth;
  if (!oauth.register_redirect_uris(kept)) return answer_error(response, "invalid_client_metadata");
  answer_json(response, 201,
              json{{"client_id", kOAuthClientId},
                   {"client_secret", kOAuthClientSecretPlaceholder},
                   {"grant_types", json::array({"authorization_code", "refresh_token"})},
                   {"redirect_uris", *uris},
                   {"response_types", json::array({"code"})},
                   {"token_endpoint_auth_method", "none"}});
}

// Codes and tokens are handed out without asking anyone: only to programs of
// this machine. A server on a network address still takes the platform token
// as its Bearer.
bool refused_beyond_this_machine(const HttpRequest& request, HttpResponse& response) {
  if (request.peer_on_loopback) return false;
  answer_error(response, "access_denied", 403);
  return true;
}

void handle_oauth_authorize(const HttpRequest& request, HttpResponse& response) {
  if (refused_beyond_this_machine(request, response)) return;
  Fields query = tools::query_fields(request.target);
  auto redirect_uri = field(query, "redirect_uri");
  if (!redirect_uri) return answer_error(response, "missing redirect_uri");
  if (!is_loopback_http_uri(*redirect_uri) && !request.oauth->redirect_uri_registered(*redirect_uri))
    return answer_error(response, "redirect_uri is neither a loopback http address nor registered");
  auto challenge = field(query, "code_challenge");
  if (!challenge || challenge->empty()) return answer_error(response, "missing code_challenge");
  if (field(query, "code_challenge_method") != "S256")
    return answer_error(response, "code_challenge_method must be S256");

  PendingAuthorization asked{*redirect_uri, field(query, "state").value_or(""), *challenge};
  defer(response, [oauth = request.oauth, asked](HttpResponse& answer) {
    ConfigSnapshot snapshot = take_config_snapshot();
    const Config& config = snapshot.config;  // the defaults when config.json cannot be read
    if (config.diagnosis.access_token) {
      // Signed in to the platform already: the code goes straight back. Its
      // token pair is minted only when it is redeemed.
      std::string code = random_token("code_");
      if (!oauth->codes.insert(code, IssuedCode{asked.code_challenge})) return answer_busy(answer);
      return answer_redirect(answer, redirect_back(asked.redirect_uri, code, asked.state));
    }
    std::string session_id = random_token("sess_");
    if (!oauth->pending.insert(session_id, asked)) return answer_busy(answer);
    std::string callback = oauth->base_url + "/oauth/callback/" + session_id;
    answer_redirect(answer, config.diagnosis.frontend_url + "/login?cb=" + tools::url_encode(callback));
  });
}

void handle_oauth_callback(const HttpRequest& request, HttpResponse& response) {
  Fields query = tools::query_fields(request.target);
  auto access = field(query, "access_token");
  if (!access) return answer_error(response, "missing access_token in callback");
  // Only a session this server parked may save a platform sign-in. It stays
  // parked until the work runs: a callback refused while the server is busy
  // can be tried again.
  const std::string& session_id = request.path_params.at("session_id");
  if (!request.oauth->pending.holds(session_id)) return answer_error(response, "unknown or expired session");
  std::string refresh = field(query, "refresh_token").value_or("");
  defer(response, [oauth = request.oauth, session_id, access = *access, refresh](HttpResponse& answer) {
    // Claimed, not taken: while the work runs the sign-in keeps its place,
    // which no authorization can take from it, and its expiry.
    auto parked = oauth->pending.claim(session_id);
    if (!parked) return answer_error(answer, "unknown or expired session");
    (void)set_platform_tokens(access, refresh);
    std::string code = random_token("code_");
    if (!oauth->codes.insert(code, IssuedCode{parked->code_challenge})) {
      oauth->pending.give_back(session_id);
      return answer_busy(answer);
    }
    oauth->pending.settle(session_id);
    answer_redirect(answer, redirect_back(parked->redirect_uri, code, parked->state));
  });
}

void refresh_grant(const Fields& body, HttpResponse& response) {
  std::string given = field(body, "refresh_token").value_or("");
  ConfigSnapshot snapshot = take_config_snapshot();
  const std::optional<std::string>& stored = snapshot.config.mcp.refresh_token;
  bool matches = !given.empty() && !snapshot.load_error && stored && platform::constant_time_equal(given, *stored);
  if (!matches) return answer_error(response, "invalid_grant");
  answer_minted(response);
}

void code_grant(OAuthState& oauth, const Fields& body, HttpResponse& response) {
  // Taken out whatever follows: a code is tried once.
  auto issued = oauth.codes.take(field(body, "code").value_or(""));
  if (!issued) return answer_error(response, "invalid_grant");
  auto verifier = field(body, "code_verifier");
  if (!verifier || !pkce_s256_matches(*verifier, issued->code_challenge)) return answer_error(response, "invalid_grant");
  answer_minted(response);
}

void handle_oauth_token(const HttpRequest& request, HttpResponse& response) {
  if (refused_beyond_this_machine(request, response)) return;
  if (!is_valid_utf8(request.body)) {
    response.status = 400;
    response.set_content("Request body didn't contain valid UTF-8", "text/plain; charset=utf-8");
    return;
  }
  Fields body = tools::parse_form_fields(request.body);
  defer(response, [oauth = request.oauth, body](HttpResponse& answer) {
    if (field(body, "grant_type") == "refresh_token") return refresh_grant(body, answer);
    code_grant(*oauth, body, answer);
  });
}

}  // namespace

void mount_oauth_routes(RouteTable& routes) {
  routes.add("GET", "/.well-known/oauth-protected-resource", handle_protected_resource_metadata);
  routes.add("GET", "/.well-known/oauth-authorization-server", handle_authorization_server_metadata);
  routes.add("POST", "/oauth/register", handle_oauth_register);
  routes.add("GET", "/oauth/authorize", handle_oauth_authorize);
  routes.add("GET", "/oauth/callback/{session_id}", handle_oauth_callback);
  routes.add("POST", "/oauth/token", handle_oauth_token);
}

}  // namespace zav::mcp
