// The OAuth front over real HTTP on loopback against an in-process server
// whose clock the test moves, and its parts: the expiring tables, the
// redirect rules and the PKCE check. (The test client hands Location
// headers over percent-decoded.)
#include "mcp_server/oauth/oauth_front.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "mcp_server/http/http_front.h"
#include "mcp_server/catalogue/mcp_server.h"
#include "mcp_server/oauth/oauth_redirect.h"
#include "mcp_server/oauth/oauth_state.h"
#include "mcp_server/oauth/oauth_tokens.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// RFC 7636, Appendix B.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The challenge that goes with kVerifier in that example, so every code issued here can be
// redeemed with kVerifier.
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// A loopback http address, which authorization accepts without registration.
const std::string kClientRedirect = "http://127.0.0.1:5999/callback";

// Percent-encodes a value for a query string.
std::string encode(const std::string& text) { return httplib::detail::encode_query_param(text); }

class OAuthFront : public ::testing::Test {
 protected:
  // Codes and parked authorizations live 300 s, and each table holds 8. The server's clock reads
  // now_, so a test moves time by adding seconds to it.
  void SetUp() override {
    env_.unset("ZAV_MCP_REQUIRE_AUTH");
    env_.set("ZAV_CONFIG_DIR", state_.path().string());
    HttpFrontSettings settings;
    settings.oauth_limits = OAuthLimits{std::chrono::seconds(300), 8};
    // now_ counts whole seconds from the steady clock's epoch. It starts at 1000, so expiry sums
    // stay positive.
    settings.oauth_clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load())); };
    auto prototype = std::make_shared<const McpServer>(McpServerServices{});
    // Every session gets its own McpServer copied from one prototype.
    front_ = std::make_unique<HttpFront>("127.0.0.1", 0, [prototype] { return std::make_shared<McpServer>(*prototype); },
                                         settings);
    // Binding before the serving thread starts makes bound_port valid for the client built below.
    ASSERT_TRUE(front_->bind().ok());
    thread_ = std::thread([this] { (void)front_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", front_->bound_port());
    // Polls /health for up to 200 × 10 ms = 2 s, until the serving thread answers.
    for (int i = 0; i < 200 && !client_->Get("/health"); ++i) std::this_thread::sleep_for(10ms);
    // The address as the server was asked for it, port 0 included.
    base_ = "http://127.0.0.1:0";
  }
  // stop must come before join, since serve does not return until the front is stopped.
  void TearDown() override {
    front_->stop();
    thread_.join();
  }

  // With platform tokens stored, authorize hands out a code at once instead of parking the
  // request.
  void sign_in_to_platform() { ASSERT_TRUE(set_platform_tokens("platform-access", "platform-refresh").ok()); }

  // A complete valid authorization request with state s1; extra is appended as further parameters.
  httplib::Result authorize(const std::string& redirect_uri, const std::string& extra = "") {
    return client_->Get("/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=" + encode(redirect_uri) +
                        "&state=s1&code_challenge=" + kChallenge + "&code_challenge_method=S256" + extra);
  }
  // The code in a redirect back to the client.
  static std::string code_of(const std::string& location) {
    std::smatch m;
    // A code is "code_" followed by 64 hex digits; empty when the location has none.
    return std::regex_search(location, m, std::regex("[?&]code=(code_[0-9a-f]{64})")) ? m[1].str() : "";
  }
  // Signs in first so the answer is a redirect with a code; empty when the request failed.
  std::string issue_code() {
    sign_in_to_platform();
    auto res = authorize(kClientRedirect);
    EXPECT_TRUE(res);
    return res ? code_of(res->get_header_value("Location")) : "";
  }
  // Parks an authorization (the platform sign-in must be absent) and gives
  // the callback that completes it; empty when none was parked.
  std::string parked_callback() {
    // Without a platform sign-in, authorize redirects to a login whose callback URL carries the
    // session id.
    auto parked = authorize(kClientRedirect);
    std::smatch m;
    const std::string login = parked ? parked->get_header_value("Location") : "";
    if (!std::regex_search(login, m, std::regex("oauth/callback/(sess_[0-9a-f]{64})"))) return "";
    return "/oauth/callback/" + m[1].str() + "?access_token=plat-a";
  }
  httplib::Result token(const std::string& form) {
    return client_->Post("/oauth/token", form, "application/x-www-form-urlencoded");
  }
  // The redirect_uri must match the one given at authorize time.
  httplib::Result redeem(const std::string& code, const std::string& verifier = kVerifier) {
    return token("grant_type=authorization_code&code=" + code + "&code_verifier=" + verifier +
                 "&redirect_uri=" + encode(kClientRedirect));
  }
  // An empty McpConfig when the tokens cannot be loaded.
  McpConfig stored_mcp() { return load_mcp_tokens().value_or(McpConfig{}); }

  zav::test::TempDir state_;
  zav::test::ScopedEnv env_;
  // Atomic because the server thread reads it through oauth_clock while the test changes it.
  std::atomic<long> now_{1000};
  std::unique_ptr<HttpFront> front_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  std::string base_;
};

// The documents name base_, which carries port 0 rather than the bound port. Keys in the expected
// bodies are in alphabetical order.
TEST_F(OAuthFront, DiscoveryDocumentsNameThisServer) {
  auto resource = client_->Get("/.well-known/oauth-protected-resource");
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->status, 200);
  EXPECT_EQ(resource->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(resource->body, R"({"authorization_servers":[")" + base_ + R"("],"resource":")" + base_ + R"("})");

  auto server = client_->Get("/.well-known/oauth-authorization-server");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->body, R"({"authorization_endpoint":")" + base_ +
                              R"(/oauth/authorize","code_challenge_methods_supported":["S256"],)"
                              R"("grant_types_supported":["authorization_code","refresh_token"],"issuer":")" +
                              base_ + R"(","registration_endpoint":")" + base_ +
                              R"(/oauth/register","response_types_supported":["code"],"token_endpoint":")" + base_ +
                              R"(/oauth/token"})");
}

// Every registration body gets 201 and the same fixed answer, including an empty, form-encoded or
// unreadable one; only a readable list of redirect URIs changes what is stored.
TEST_F(OAuthFront, RegistrationAnswersEveryClientAlikeAndKeepsItsRedirectUris) {
  const std::string fixed =
      R"({"client_id":"zav-mcp","client_secret":"unused","grant_types":["authorization_code","refresh_token"],)"
      R"("redirect_uris":[],"response_types":["code"],"token_endpoint_auth_method":"none"})";
  // A body nested past the limit is not read, like any other unreadable one.
  const std::string too_deep = R"({"redirect_uris":["https://deep.example.com/cb"],"x":)" + std::string(64, '[') +
                               std::string(64, ']') + "}";
  std::vector<std::pair<std::string, std::string>> bodies = {{"", "text/plain"},
                                                             {"{}", "application/json"},
                                                             {"a=b", "application/x-www-form-urlencoded"},
                                                             {too_deep, "application/json"}};
  for (const auto& [body, type] : bodies) {
    auto res = client_->Post("/oauth/register", body, type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, fixed) << body;
  }
  // Authorization is refused with 400 for an unregistered non-loopback URI, proving the deep body
  // stored nothing.
  EXPECT_EQ(authorize("https://deep.example.com/cb")->status, 400) << "a body nested too deep registered its URI";

  const std::string registered = "https://client.example.com/oauth/done";
  EXPECT_EQ(authorize(registered)->status, 400);
  // Before registration the same URI got 400; after it, authorization redirects with 303 and the
  // answer echoes the list.
  auto res = client_->Post("/oauth/register", json{{"redirect_uris", {registered}}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(json::parse(res->body)["redirect_uris"], json::array({registered}));
  auto accepted = authorize(registered);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 303);

  // The list must be an array of strings, each with a scheme and without a fragment; anything else
  // gets 400 invalid_redirect_uri.
  for (const char* bad : {R"({"redirect_uris":"https://a.example.com/"})", R"({"redirect_uris":[7]})",
                          R"({"redirect_uris":["https://a.example.com/#frag"]})", R"({"redirect_uris":["no scheme"]})"}) {
    auto refused = client_->Post("/oauth/register", bad, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
    EXPECT_EQ(refused->body, R"({"error":"invalid_redirect_uri"})");
  }
}

TEST_F(OAuthFront, RegistrationPastTheStoreBoundIsRefusedAndPushesOutNoOnesUris) {
  sign_in_to_platform();
  auto registration = [this](const std::vector<std::string>& uris) {
    return client_->Post("/oauth/register", json{{"redirect_uris", uris}}.dump(), "application/json");
  };
  const std::string first = "https://first.example.com/cb";
  // One URI plus 999 more fill the store; the next new URI is refused.
  ASSERT_EQ(registration({first})->status, 201);
  std::vector<std::string> others;
  for (int i = 1; i < 1000; ++i) others.push_back("https://c.example.com/" + std::to_string(i));
  ASSERT_EQ(registration(others)->status, 201);

  const std::string late = "https://late.example.com/cb";
  auto refused = registration({late});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
  // A full store answers invalid_client_metadata, not invalid_redirect_uri as a malformed list
  // does.
  EXPECT_EQ(refused->body, R"({"error":"invalid_client_metadata"})");
  // The refusal pushed nothing out: both the first and the last held URIs still authorize.
  EXPECT_EQ(authorize(first)->status, 303);
  EXPECT_EQ(authorize(others.back())->status, 303);
  EXPECT_EQ(authorize(late)->status, 400);
  // What is registered may be registered again, and loopback addresses need no room.
  EXPECT_EQ(registration({first, others.front()})->status, 201);
  auto loopback = registration({"http://127.0.0.1:7/cb", "http://localhost:9/x"});
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->status, 201);
  EXPECT_EQ(json::parse(loopback->body)["redirect_uris"], json::array({"http://127.0.0.1:7/cb", "http://localhost:9/x"}));
}

// Each bad request is refused before anything is stored, checked by the empty tables at the end.
TEST_F(OAuthFront, AuthorizationRefusesWhatWouldLeakACode) {
  sign_in_to_platform();
  const std::string good = "&redirect_uri=" + encode(kClientRedirect);
  struct Case {
    std::string query;
    std::string error;
  };
  const std::string pkce = "&code_challenge=" + kChallenge + "&code_challenge_method=S256";
  const std::string foreign = "redirect_uri is neither a loopback http address nor registered";
  // Hosts that only begin with loopback text, userinfo ahead of another host, https to a loopback
  // address and an empty value are all foreign. An empty code_challenge counts as missing, and a
  // missing method gets the same answer as "plain".
  std::vector<Case> cases = {
      {"state=x" + pkce, "missing redirect_uri"},
      {"redirect_uri=" + encode("https://evil.example.com/cb") + pkce, foreign},
      {"redirect_uri=" + encode("http://127.0.0.1@evil.example.com/cb") + pkce, foreign},
      {"redirect_uri=" + encode("http://localhost.evil.example.com/cb") + pkce, foreign},
      {"redirect_uri=" + encode("http://127.0.0.1.evil.example.com/cb") + pkce, foreign},
      {"redirect_uri=" + encode("https://127.0.0.1/cb") + pkce, foreign},
      {"redirect_uri=" + pkce, foreign},
      {"x=1" + good, "missing code_challenge"},
      {"code_challenge=" + good, "missing code_challenge"},
      {"code_challenge=" + kChallenge + good, "code_challenge_method must be S256"},
      {"code_challenge=" + kChallenge + "&code_challenge_method=plain" + good, "code_challenge_method must be S256"},
  };
  for (const Case& c : cases) {
    auto res = client_->Get("/oauth/authorize?" + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.query;
    EXPECT_FALSE(res->has_header("Location")) << c.query;
    EXPECT_EQ(res->body, (json{{"error", c.error}}.dump())) << c.query;
  }
  // Neither a code nor a parked authorization was created by any refused request.
  EXPECT_EQ(front_->oauth_state()->codes.size(), 0u);
  EXPECT_EQ(front_->oauth_state()->pending.size(), 0u);
}

TEST_F(OAuthFront, LoopbackRedirectsGetTheCodeAndTheStateBack) {
  sign_in_to_platform();
  for (std::string uri : {"http://127.0.0.1:5999/callback", "http://localhost/cb?x=1", "http://[::1]:9/",
                                "HTTP://127.1.2.3:80/a"}) {
    auto res = client_->Get("/oauth/authorize?redirect_uri=" + encode(uri) + "&state=" + encode("a b+&%~") +
                            "&code_challenge=" + kChallenge + "&code_challenge_method=S256");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303) << uri;
    std::string location = res->get_header_value("Location");
    // The code and state go after "&" when the URI already has a query, else after "?".
    std::string separator = uri.find('?') == std::string::npos ? "?" : "&";
    // The state comes back exactly as sent; the test client shows Location decoded.
    EXPECT_EQ(location, uri + separator + "code=" + code_of(location) + "&state=a b+&%~") << uri;
    EXPECT_FALSE(code_of(location).empty());
  }
}

// Authorizing creates no token pair; only redeeming does, and each redemption stores its own new
// pair, replacing the one before.
TEST_F(OAuthFront, IssuingACodeMintsNothingAndRedeemingItGivesItsOwnPair) {
  ASSERT_TRUE(set_mcp_tokens("zav_at_working", "zav_rt_working").ok());
  std::string first = issue_code();
  std::string second = issue_code();
  // A GET of the authorization URL, from anywhere, leaves the working pair alone.
  EXPECT_EQ(stored_mcp().access_token, "zav_at_working");

  auto res = redeem(first);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  json pair = json::parse(res->body);
  EXPECT_TRUE(std::regex_match(pair["access_token"].get<std::string>(), std::regex("zav_at_[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(pair["refresh_token"].get<std::string>(), std::regex("zav_rt_[0-9a-f]{64}")));
  // Access tokens last 86400 s.
  EXPECT_EQ(pair["expires_in"], 86400);
  EXPECT_EQ(pair["token_type"], "bearer");
  EXPECT_EQ(stored_mcp().access_token, pair["access_token"]);
  EXPECT_EQ(stored_mcp().refresh_token, pair["refresh_token"]);

  json other = json::parse(redeem(second)->body);
  EXPECT_NE(other["access_token"], pair["access_token"]);
  EXPECT_NE(other["refresh_token"], pair["refresh_token"]);
  EXPECT_EQ(stored_mcp().refresh_token, other["refresh_token"]);
}

TEST_F(OAuthFront, ACodeIsRedeemedOnceAndOnlyWithItsVerifier) {
  struct Case {
    std::string name;
    // Codes are single-use; any failed try that names a code spends it.
    std::string form;  // {code} stands for a fresh code
  };
  std::vector<Case> refused = {
      {"no verifier", "code={code}"},
      {"wrong verifier", "code={code}&code_verifier=" + kVerifier + "x"},
      {"empty verifier", "code={code}&code_verifier="},
      {"unknown code", "code=code_0000&code_verifier=" + kVerifier},
      {"no code", "code_verifier=" + kVerifier},
  };
  for (const Case& c : refused) {
    std::string code = issue_code();
    // Puts the fresh code in place of the {code} marker.
    std::string form = std::regex_replace(c.form, std::regex("\\{code\\}"), code);
    auto res = token(form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.name;
    EXPECT_EQ(res->body, R"({"error":"invalid_grant"})") << c.name;
    // The code was spent by the failed try; one not named stays good.
    bool named = c.form.find("{code}") != std::string::npos;
    // A form without the marker names some other code, or none, so the fresh code stays redeemable
    // and gives 200.
    EXPECT_EQ(redeem(code)->status, named ? 400 : 200) << c.name;
  }
  std::string code = issue_code();
  EXPECT_EQ(redeem(code)->status, 200);
  // The second redemption of the same code fails.
  EXPECT_EQ(redeem(code)->status, 400);
  // The token endpoint reads only form bodies; the same fields sent as JSON are refused.
  auto json_body = client_->Post("/oauth/token", json{{"code", issue_code()}, {"code_verifier", kVerifier}}.dump(),
                                 "application/json");
  EXPECT_EQ(json_body->status, 400);
}

TEST_F(OAuthFront, CodesAndParkedAuthorizationsExpire) {
  std::string code = issue_code();
  // 301 s is past the 300 s lifetime, so the code has expired.
  now_ += 301;
  auto late = redeem(code);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
  EXPECT_EQ(late->body, R"({"error":"invalid_grant"})");

  ASSERT_TRUE(clear_platform_tokens().ok());
  auto parked = authorize(kClientRedirect);
  ASSERT_TRUE(parked);
  ASSERT_EQ(parked->status, 303);
  std::smatch m;
  std::string location = parked->get_header_value("Location");
  ASSERT_TRUE(std::regex_search(location, m, std::regex("oauth/callback/(sess_[0-9a-f]{64})")));
  // The parked session expires on the same lifetime, and its late callback stores no platform
  // token.
  now_ += 301;
  auto callback = client_->Get("/oauth/callback/" + m[1].str() + "?access_token=p&refresh_token=r");
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->status, 400);
  EXPECT_FALSE(load_diagnosis_config()->access_token.has_value());
}

// A local flood of authorizations meets a full table: what is in it stays
// good to complete, and the flood gets a clear refusal until room comes back.
TEST_F(OAuthFront, AFullTableRefusesNewAuthorizationsAndKeepsItsLiveOnes) {
  struct Case {
    const char* name;
    bool signed_in;  // codes straight away; otherwise parked authorizations
  };
  // The first pass fills the codes table and the second fills the parked table, each with 8
  // entries. Between passes, now_ advances 301 s, so the first pass's codes have expired.
  for (const Case& c : {Case{"codes", true}, Case{"parked", false}}) {
    SCOPED_TRACE(c.name);
    if (c.signed_in)
      sign_in_to_platform();
    else
      ASSERT_TRUE(clear_platform_tokens().ok());
    std::vector<std::string> locations;
    // Eight requests fill a table of capacity 8.
    for (int i = 0; i < 8; ++i) locations.push_back(authorize(kClientRedirect)->get_header_value("Location"));
    // Further requests get 503 and no Location, so nothing is sent back to the client.
    for (int i = 0; i < 12; ++i) {
      auto refused = authorize(kClientRedirect);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 503);
      EXPECT_FALSE(refused->has_header("Location"));
      EXPECT_EQ(refused->body, R"({"error":"temporarily_unavailable"})");
    }
    // The first one in the table is still good.
    std::string code = code_of(locations.front());
    if (!c.signed_in) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(locations.front(), m, std::regex("oauth/callback/(sess_[0-9a-f]{64})")));
      // The callback's code goes to the codes table, which has room.
      auto back = client_->Get("/oauth/callback/" + m[1].str() + "?access_token=p");
      ASSERT_TRUE(back);
      ASSERT_EQ(back->status, 303);
      code = code_of(back->get_header_value("Location"));
    }
    EXPECT_EQ(redeem(code)->status, 200);
    now_ += 301;  // the rest expire and make room
    // After expiry, new authorizations find room again.
    EXPECT_EQ(authorize(kClientRedirect)->status, 303);
  }
}

TEST_F(OAuthFront, CallbackForAParkedSessionSignsInAndSendsTheBrowserBack) {
  // No platform tokens exist in this fresh state, so the request is parked and redirected to the
  // platform login.
  auto parked = authorize(kClientRedirect);
  ASSERT_TRUE(parked);
  ASSERT_EQ(parked->status, 303);
  std::string location = parked->get_header_value("Location");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(location, m,
                               std::regex("https://platform\\.example\\.com/login\\?cb=http://127\\.0\\.0\\.1:0"
                                          "/oauth/callback/(sess_[0-9a-f]{64})")))
      << location;
  std::string session = m[1].str();

  // A callback without access_token is refused but does not spend the session: the next call below
  // still completes it.
  auto no_token = client_->Get("/oauth/callback/" + session + "?refresh_token=r");
  EXPECT_EQ(no_token->status, 400);
  EXPECT_EQ(no_token->body, R"({"error":"missing access_token in callback"})");

  auto done = client_->Get("/oauth/callback/" + session + "?access_token=plat-a");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 303);
  std::string back = done->get_header_value("Location");
  EXPECT_EQ(back, kClientRedirect + "?code=" + code_of(back) + "&state=s1");
  EXPECT_EQ(load_diagnosis_config()->access_token, "plat-a");
  // A missing refresh_token is stored as empty.
  EXPECT_EQ(load_diagnosis_config()->refresh_token, "");
  EXPECT_EQ(redeem(code_of(back))->status, 200);
}

TEST_F(OAuthFront, CallbackForAnUnknownSessionSavesNothing) {
  // Neither a well-formed unknown id nor a malformed one stores anything.
  for (const std::string& session : {"sess_" + std::string(64, 'a'), std::string("anything")}) {
    auto res = client_->Get("/oauth/callback/" + session + "?access_token=attacker&refresh_token=attacker");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, R"({"error":"unknown or expired session"})");
  }
  EXPECT_FALSE(load_diagnosis_config()->access_token.has_value());
}

TEST_F(OAuthFront, RefreshReplacesThePairOnce) {
  json pair = json::parse(redeem(issue_code())->body);
  auto refreshed = token("grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>());
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->status, 200);
  json next = json::parse(refreshed->body);
  EXPECT_NE(next["access_token"], pair["access_token"]);
  EXPECT_EQ(stored_mcp().access_token, next["access_token"]);
  EXPECT_EQ(stored_mcp().refresh_token, next["refresh_token"]);

  // The old refresh token, an empty one and a missing one are all refused, and the stored pair
  // stays the refreshed one.
  for (std::string form : {"grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>(),
                           std::string("grant_type=refresh_token&refresh_token="), std::string("grant_type=refresh_token")}) {
    auto res = token(form);
    EXPECT_EQ(res->status, 400) << form;
    EXPECT_EQ(res->body, R"({"error":"invalid_grant"})");
  }
  EXPECT_EQ(stored_mcp().access_token, next["access_token"]);
}

// The code is issued first; only saving the new pair fails, and the answer then carries no tokens.
TEST_F(OAuthFront, APairThatCannotBeSavedIsNotGivenOut) {
  std::string code = issue_code();
  // A folder where the configuration file should be: it can be neither read nor replaced.
  std::filesystem::remove(state_.path() / "config.json");
  std::filesystem::create_directory(state_.path() / "config.json");
  auto res = redeem(code);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"error":"server_error"})");
}

// The routes whose work runs on the tool threads answer in this front's own
// words when the server takes no more such work for now; a callback refused
// so keeps its parked authorization, and completes it when tried again.
TEST_F(OAuthFront, RoutesLeftToTheToolThreadsAnswerBusyInTheirOwnWords) {
  auto parked = authorize(kClientRedirect);
  ASSERT_TRUE(parked);
  std::smatch m;
  const std::string login = parked->get_header_value("Location");
  ASSERT_TRUE(std::regex_search(login, m, std::regex("oauth/callback/(sess_[0-9a-f]{64})"))) << login;
  const std::string callback = "/oauth/callback/" + m[1].str() + "?access_token=plat-a&refresh_token=plat-r";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=" + encode(kClientRedirect) +
                  "&state=s1&code_challenge=" + kChallenge + "&code_challenge_method=S256",
       ""},
      {"GET", callback, ""},
      {"POST", "/oauth/token", "grant_type=refresh_token&refresh_token=r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    // Routes match on the path without its query.
    request.path = c.target.substr(0, c.target.find('?'));
    request.headers = {{"Host", "127.0.0.1"}};
    request.body = c.body;
    request.oauth = front_->oauth_state();
    // Marks the request as if it came from the loopback client, like the real requests in these
    // tests.
    request.peer_on_loopback = true;
    const RouteHandler* handler = front_->routes().match(request);
    ASSERT_NE(handler, nullptr);
    HttpResponse response;
    (*handler)(request, response);
    // Each of these routes defers its answer and supplies a busy callback.
    ASSERT_TRUE(response.deferred_answer);
    ASSERT_TRUE(response.busy);
    HttpResponse busy;
    response.busy(busy, "too many tool calls waiting");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, R"({"error":"temporarily_unavailable"})");
  }
  // The deferred callback never ran, so no platform token was saved and the parked session is
  // intact.
  EXPECT_FALSE(load_diagnosis_config()->access_token.has_value());
  // The same callback through the real server still finds its session and completes it.
  auto again = client_->Get(callback);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 303);
  const std::string back = again->get_header_value("Location");
  EXPECT_EQ(back, kClientRedirect + "?code=" + code_of(back) + "&state=s1");
  EXPECT_EQ(load_diagnosis_config()->access_token, "plat-a");
  EXPECT_EQ(redeem(code_of(back))->status, 200);
}

// A callback refused because the codes table is full keeps its parked
// sign-in as it was: it completes once a code is redeemed, and it still
// expires when it would have.
TEST_F(OAuthFront, ACallbackRefusedForAFullCodesTableKeepsItsSignInAsItWas) {
  ASSERT_TRUE(clear_platform_tokens().ok());
  // Both sessions are parked at t = 1000, then eight codes fill the codes table.
  const std::vector<std::string> sessions{parked_callback(), parked_callback()};
  for (const std::string& callback : sessions) ASSERT_FALSE(callback.empty());
  std::vector<std::string> codes;
  for (int i = 0; i < 8; ++i) codes.push_back(issue_code());
  ASSERT_TRUE(clear_platform_tokens().ok());

  // t = 1020: both callbacks are refused with 503 because the codes table is full, not because the
  // sessions expired.
  now_ += 20;
  for (const std::string& callback : sessions) {
    auto refused = client_->Get(callback);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, R"({"error":"temporarily_unavailable"})");
  }
  // Redeeming one code makes room, so the first session completes on retry.
  EXPECT_EQ(redeem(codes.front())->status, 200);
  auto again = client_->Get(sessions[0]);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 303) << again->body;
  EXPECT_EQ(redeem(code_of(again->get_header_value("Location")))->status, 200);

  // t = 1315, past the 300 s lifetime counted from parking at 1000. The refusal did not renew the
  // session, and the codes issued at 1000 have expired too.
  now_ += 295;  // 315 s after it was parked, and the codes gone
  auto late = client_->Get(sessions[1]);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
  EXPECT_EQ(late->body, R"({"error":"unknown or expired session"})");
}

// A callback refused for a full codes table while new authorizations race
// for room in the parked table: none of them takes its sign-in's place, so
// its retry is refused the same way until a code is redeemed, then completes.
TEST_F(OAuthFront, AuthorizationsRacingARefusedCallbackNeverTakeItsPlace) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    // Adding 301 s expires everything left from the last attempt, so each attempt starts with
    // empty tables.
    now_ += 301;  // everything before expires
    // Signed out, so the racing authorizations park and compete for the parked table's last place.
    ASSERT_TRUE(clear_platform_tokens().ok());
    std::string callback;
    // Seven parked sessions leave one place in the table of 8; callback keeps the last one parked.
    for (int i = 0; i < 7; ++i) callback = parked_callback();  // one place left
    ASSERT_FALSE(callback.empty());
    std::vector<std::string> codes;
    // issue_code signs in again, which is why the sign-in is cleared once more afterwards.
    for (int i = 0; i < 8; ++i) codes.push_back(issue_code());
    ASSERT_TRUE(clear_platform_tokens().ok());

    const int port = front_->bound_port();
    int first_status = 0;
    std::vector<std::thread> racers;
    racers.emplace_back([&] {
      httplib::Client own("127.0.0.1", port);
      auto res = own.Get(callback);
      first_status = res ? res->status : -1;
    });
    for (int i = 0; i < 12; ++i) {
      racers.emplace_back([&] {
        httplib::Client own("127.0.0.1", port);
        (void)own.Get("/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=" +
                      encode(kClientRedirect) + "&state=s1&code_challenge=" + kChallenge +
                      "&code_challenge_method=S256");
      });
    }
    for (auto& racer : racers) racer.join();
    // The codes table is full, so the callback is refused.
    EXPECT_EQ(first_status, 503);
    auto retry = client_->Get(callback);
    ASSERT_TRUE(retry);
    // Still 503 and not "unknown session": no racing authorization took the refused session's
    // place.
    EXPECT_EQ(retry->status, 503) << retry->body;
    // Freeing one code makes room, after which the same callback completes.
    EXPECT_EQ(redeem(codes.front())->status, 200);
    auto done = client_->Get(callback);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 303) << done->body;
  }
}

TEST(OAuthParts, PkceS256FollowsTheRfcExample) {
  EXPECT_TRUE(pkce_s256_matches(kVerifier, kChallenge));
  // Padding on the challenge, a shortened verifier, or the challenge passed as the verifier all
  // fail to match.
  EXPECT_FALSE(pkce_s256_matches(kVerifier, kChallenge + "="));
  EXPECT_FALSE(pkce_s256_matches(kVerifier.substr(1), kChallenge));
  EXPECT_FALSE(pkce_s256_matches(kChallenge, kChallenge));
}

TEST(OAuthParts, RedirectBackEncodesTheCodeAndTheState) {
  // The state is percent-encoded: space, plus, ampersand and percent are escaped and the tilde is
  // kept. An existing query is continued with "&", and an empty state still gives "state=".
  EXPECT_EQ(redirect_back("http://127.0.0.1:1/cb", "code_1", "a b+&%~"), "http://127.0.0.1:1/cb?code=code_1&state=a%20b%2B%26%25~");
  EXPECT_EQ(redirect_back("http://localhost/cb?x=1", "code_1", ""), "http://localhost/cb?x=1&code=code_1&state=");
}

TEST(OAuthParts, BaseUrlWritesAnIpv6HostInBrackets) {
  EXPECT_EQ(oauth_base_url("127.0.0.1", 3010), "http://127.0.0.1:3010");
  EXPECT_EQ(oauth_base_url("localhost", 80), "http://localhost:80");
  // A bare IPv6 host gets brackets; one already in brackets is not bracketed twice.
  EXPECT_EQ(oauth_base_url("::1", 3010), "http://[::1]:3010");
  EXPECT_EQ(oauth_base_url("[::1]", 3010), "http://[::1]:3010");
}

TEST(OAuthParts, ExpiringTableKeepsItsLiveEntriesWhenFull) {
  long now = 0;
  // Lifetime 10 s and room for 3, with a clock read from the local now.
  ExpiringTable<int> table(OAuthLimits{std::chrono::seconds(10), 3},
                           [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now)); });
  EXPECT_TRUE(table.insert("a", 1));
  now = 1;
  EXPECT_TRUE(table.insert("b", 2));
  now = 2;
  EXPECT_TRUE(table.insert("c", 3));
  // A full table refuses a new key rather than evicting a live entry.
  EXPECT_FALSE(table.insert("d", 4));  // full: nothing makes room
  // A key already held takes a new value even when the table is full.
  EXPECT_TRUE(table.insert("c", 5));   // a key it holds takes its new value
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.take("d"));
  EXPECT_EQ(table.take("a"), 1);
  EXPECT_EQ(table.take("c"), 5);
  EXPECT_TRUE(table.insert("d", 4));
  // An entry inserted at 1 is gone at 11, and it no longer counts toward size or room.
  now = 11;  // "b" was inserted at 1: gone at 11, and its room with it
  EXPECT_FALSE(table.take("b"));
  EXPECT_EQ(table.size(), 1u);
  // With one entry left, two more fit.
  EXPECT_TRUE(table.insert("e", 5));
  EXPECT_TRUE(table.insert("f", 6));
}

// Work that claims an entry may hand it back: meanwhile the entry keeps its
// place in a full table, which no newcomer can take, and nobody else can take
// it; handed back, it is as it was, its expiry too.
TEST(OAuthParts, AClaimedEntryKeepsItsPlaceAndItsExpiry) {
  long now = 0;
  // Lifetime 10 s and room for 2.
  ExpiringTable<int> table(OAuthLimits{std::chrono::seconds(10), 2},
                           [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now)); });
  EXPECT_TRUE(table.insert("a", 1));
  EXPECT_TRUE(table.insert("b", 2));
  now = 5;
  // A claimed entry keeps its place, but take, holds and a second claim all miss it.
  EXPECT_EQ(table.claim("a"), 1);
  EXPECT_FALSE(table.insert("c", 3)) << "a newcomer took the place of an entry being worked on";
  EXPECT_FALSE(table.claim("a")) << "claimed twice";
  EXPECT_FALSE(table.take("a"));
  EXPECT_FALSE(table.holds("a"));
  // give_back makes it available again, with its value unchanged.
  table.give_back("a");
  EXPECT_TRUE(table.holds("a"));
  EXPECT_EQ(table.claim("a"), 1);
  // settle removes it for good and frees its place.
  table.settle("a");
  EXPECT_FALSE(table.holds("a"));
  EXPECT_TRUE(table.insert("c", 3)) << "a settled entry's place stayed taken";

  EXPECT_EQ(table.claim("b"), 2);
  table.give_back("b");
  // Expiry counts from insertion at 0, so at 10 the handed-back entry is gone.
  now = 10;  // "b" was inserted at 0: handing it back gave it no more time
  EXPECT_FALSE(table.claim("b"));
  EXPECT_EQ(table.size(), 1u);
}

// The store of registered redirect URIs at its bound, by count and by bytes:
// a list that would pass it is refused whole, and what the store held stays.
TEST(OAuthParts, RegisteredStoreRefusesWhatPassesItsBoundAndKeepsWhatItHolds) {
  struct Case {
    const char* name;
    std::vector<std::string> held;  // registered first, within the bound
    std::vector<std::string> more;  // would pass it
  };
  // A 40-byte URI.
  const std::string forty = "https://a.example.com/" + std::string(18, 'x');
  // Bounds of 3 URIs and 90 bytes. The count cases reach 4 URIs. The bytes cases reach 40 + 41 +
  // 41 = 122 bytes; in the second case forty is already held and adds nothing.
  const std::vector<Case> cases = {
      {"count", {"app:1", "app:2", "app:3"}, {"app:2", "app:4"}},
      {"bytes", {forty, forty + "2"}, {forty, forty + "3"}},
      {"count in one list", {}, {"app:1", "app:2", "app:3", "app:4"}},
      {"bytes in one list", {}, {forty, forty + "1", forty + "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthLimits limits;
    limits.max_registered_uris = 3;
    limits.max_registered_bytes = 90;
    OAuthState state("http://127.0.0.1:0", limits);
    ASSERT_TRUE(state.register_redirect_uris(c.held));
    // The whole list is refused, including its URIs that would have fitted.
    EXPECT_FALSE(state.register_redirect_uris(c.more));
    for (const std::string& uri : c.held) EXPECT_TRUE(state.redirect_uri_registered(uri)) << uri;
    for (const std::string& uri : c.more) {
      // Only URIs not already held must be absent.
      if (std::find(c.held.begin(), c.held.end(), uri) == c.held.end()) {
        EXPECT_FALSE(state.redirect_uri_registered(uri)) << uri;
      }
    }
    // What it holds already may be registered again, any number of times.
    EXPECT_TRUE(state.register_redirect_uris(c.held));
    if (!c.held.empty()) {
      // A thousand copies of a held URI add nothing, so duplicates pass even at the bound.
      EXPECT_TRUE(state.register_redirect_uris(std::vector<std::string>(1000, c.held.back())));
    }
  }
}

}  // namespace
}  // namespace zav::mcp
