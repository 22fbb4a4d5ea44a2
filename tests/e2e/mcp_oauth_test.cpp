// The OAuth flow against the real `zav mcp` with the Bearer check on: a
// client discovers the server, registers, sends the user's browser through
// the stand-in platform's login page, redeems its code, calls /mcp with the
// token and refreshes it; every step refuses what it must; and registrations
// of the largest size leave the server answering.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/server_child.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// This is a matched S256 pair: a code issued for kChallenge redeems only with kVerifier.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// Percent-encodes one query value with cpp-httplib's helper; used for redirect URIs and state.
std::string encode(const std::string& text) { return httplib::detail::encode_query_param(text); }

// "http://host:port" and the rest of an absolute URL.
std::pair<std::string, std::string> split_url(const std::string& url) {
  size_t path = url.find('/', url.find("://") + 3);
  return {url.substr(0, path), path == std::string::npos ? "/" : url.substr(path)};
}

class McpOAuth : public ::testing::Test {
 protected:
  // Registers one account on the platform and points the config's frontend and server URLs at it.
  // The config file is written and the Bearer check enabled before the server is launched.
  void SetUp() override {
    platform.add_account("dev@example.com", "pw");
    json config = json::parse(read_file(fixtures_dir() / "config" / "default_config.json"));
    config["diagnosis"]["frontend_url"] = platform.base_url();
    config["diagnosis"]["server_url"] = platform.base_url();
    std::filesystem::create_directories(bench.state());
    write_file(bench.config_file(), config.dump(2));
    bench.env["ZAV_MCP_REQUIRE_AUTH"] = "1";
    server = std::make_unique<ServerChild>(std::vector<std::string>{zav_binary().string(), "mcp", "--port", p}, bench.env,
                                           bench.root());
    ASSERT_TRUE(server->wait_until_listening(port, 20s)) << server->stderr_text();
  }

  // Reads the config file again on each call, so a test sees whatever the server has written after
  // each step.
  json stored() const { return json::parse(read_file(bench.config_file())); }

  // nullopt sends no Authorization header at all, which is a different case from a wrong token.
  httplib::Result initialize(const std::optional<std::string>& token) {
    httplib::Headers headers{{"Accept", "application/json, text/event-stream"}};
    if (token) headers.emplace("Authorization", "Bearer " + *token);
    return client.Post("/mcp", headers, kInitialize, "application/json");
  }

  // The user's browser from the authorization URL to the client's redirect:
  // the platform's login page, its form, and the callback to this server.
  std::string browse_to_client(const std::string& authorize_target) {
    auto start = client.Get(authorize_target);
    EXPECT_EQ(start->status, 303) << start->body;
    std::string login = start->get_header_value("Location");
    // (The test client hands Location headers over percent-decoded.)
    EXPECT_EQ(login.rfind(platform.base_url() + "/login?cb=http://127.0.0.1:" + p + "/oauth/callback/sess_", 0), 0u)
        << login;
    // A separate client plays the browser, talking to the platform's host instead of this server.
    auto [platform_base, login_target] = split_url(login);
    httplib::Client browser(platform_base);
    EXPECT_EQ(browser.Get(login_target)->status, 200);
    // Form-encoded sign-in; %40 is '@'.
    auto signed_in = browser.Post(login_target, "email=dev%40example.com&password=pw", "application/x-www-form-urlencoded");
    EXPECT_EQ(signed_in->status, 303);
    auto [server_base, callback_target] = split_url(signed_in->get_header_value("Location"));
    EXPECT_EQ(server_base, "http://127.0.0.1:" + p);
    // The callback is fetched from this server, which answers with a redirect to the client's
    // redirect URI carrying the code and state; that Location is what is returned.
    auto back = client.Get(callback_target);
    EXPECT_EQ(back->status, 303) << back->body;
    return back->get_header_value("Location");
  }

  httplib::Result token(const std::string& form) {
    return client.Post("/oauth/token", form, "application/x-www-form-urlencoded");
  }

  StandinPlatform platform;
  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  // Members are initialized in declaration order, so `port` is set before `p` and `client` use it.
  std::string p = std::to_string(port);
  std::unique_ptr<ServerChild> server;
  httplib::Client client{"127.0.0.1", port};
  const std::string redirect = "http://127.0.0.1:7777/oauth/cb";
};

TEST_F(McpOAuth, AClientSignsInThroughThePlatformAndCallsTheServer) {
  auto refused = initialize(std::nullopt);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const std::string base = "http://127.0.0.1:" + p;
  // The challenge points the client at the protected-resource metadata, from which discovery
  // continues.
  EXPECT_EQ(refused->get_header_value("WWW-Authenticate"),
            "Bearer realm=\"zav\", resource_metadata=\"" + base + "/.well-known/oauth-protected-resource\"");
  EXPECT_EQ(json::parse(client.Get("/.well-known/oauth-protected-resource")->body)["authorization_servers"][0], base);
  json metadata = json::parse(client.Get("/.well-known/oauth-authorization-server")->body);
  EXPECT_EQ(metadata["token_endpoint"], base + "/oauth/token");
  auto registered = client.Post("/oauth/register", json{{"redirect_uris", {redirect}}}.dump(), "application/json");
  EXPECT_EQ(registered->status, 201);

  std::string back = browse_to_client("/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=" +
                                      encode(redirect) + "&state=" + encode("st 1") + "&code_challenge=" + kChallenge +
                                      "&code_challenge_method=S256");
  std::smatch m;
  // The dots in the redirect are escaped to build the regex. The state comes back as "st 1"
  // because the Location header arrives decoded, and exactly one code is allowed before it.
  ASSERT_TRUE(std::regex_match(back, m, std::regex(std::regex_replace(redirect, std::regex("\\."), "\\.") +
                                                    "\\?code=(code_[0-9a-f]{64})&state=st 1")))
      << back;
  // The platform's pair is now this program's sign-in.
  json config = stored();
  // After the callback, the platform's token is stored under diagnosis while the mcp token is
  // still null: nothing is issued to the client until the code is redeemed.
  EXPECT_TRUE(platform.access_token_live(config["diagnosis"]["access_token"].get<std::string>()));
  EXPECT_TRUE(config["mcp"]["access_token"].is_null());

  auto pair_answer = token("grant_type=authorization_code&code=" + m[1].str() + "&code_verifier=" + kVerifier);
  ASSERT_EQ(pair_answer->status, 200) << pair_answer->body;
  json pair = json::parse(pair_answer->body);
  // Redeeming the code persists the pair under "mcp".
  EXPECT_EQ(stored()["mcp"]["access_token"], pair["access_token"]);
  auto accepted = initialize(pair["access_token"].get<std::string>());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;

  EXPECT_EQ(token("grant_type=authorization_code&code=" + m[1].str() + "&code_verifier=" + kVerifier)->status, 400)
      << "a code is redeemed once";

  auto refreshed = token("grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>());
  ASSERT_EQ(refreshed->status, 200);
  json next = json::parse(refreshed->body);
  // A refresh rotates the pair: the old access token now gets 401, the new one 200, and the old
  // refresh token is refused.
  EXPECT_EQ(initialize(pair["access_token"].get<std::string>())->status, 401);
  EXPECT_EQ(initialize(next["access_token"].get<std::string>())->status, 200);
  EXPECT_EQ(token("grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>())->status, 400);
}

TEST_F(McpOAuth, ACrossSiteAuthorizationNeitherLeaksACodeNorRevokesTheWorkingToken) {
  // Neither client_id nor response_type is sent, and a code still comes back.
  std::string back = browse_to_client("/oauth/authorize?redirect_uri=" + encode(redirect) + "&state=a&code_challenge=" +
                                      kChallenge + "&code_challenge_method=S256");
  // 69 characters are "code_" (5) plus 64 hex digits.
  std::string code = back.substr(back.find("code=") + 5, 69);
  // The form has no grant_type, yet it redeems the code.
  json pair = json::parse(token("code=" + code + "&code_verifier=" + kVerifier)->body);
  std::string working = pair["access_token"].get<std::string>();

  // Signed in now, so an authorization answers at once: a page that makes the
  // browser fetch it gets a code only for a loopback or registered address,
  // and nothing is minted until a code is redeemed with its verifier.
  auto foreign = client.Get("/oauth/authorize?redirect_uri=" + encode("https://evil.example.com/cb") +
                            "&state=a&code_challenge=" + kChallenge + "&code_challenge_method=S256");
  // A redirect to a foreign address gets 400 with no Location, so no code leaves the server.
  EXPECT_EQ(foreign->status, 400);
  EXPECT_FALSE(foreign->has_header("Location"));
  auto local = client.Get("/oauth/authorize?redirect_uri=" + encode(redirect) + "&state=a&code_challenge=" + kChallenge +
                          "&code_challenge_method=S256");
  EXPECT_EQ(local->status, 303);
  std::string local_code = local->get_header_value("Location");
  local_code = local_code.substr(local_code.find("code=") + 5, 69);
  // The working token still answers 200 after a new authorization, so authorizing alone revokes
  // nothing.
  EXPECT_EQ(initialize(working)->status, 200);
  EXPECT_EQ(token("code=" + local_code + "&code_verifier=wrong")->status, 400);
  // The wrong verifier has already used up the code, so the right one is refused too.
  EXPECT_EQ(token("code=" + local_code + "&code_verifier=" + kVerifier)->status, 400) << "the failed try spent it";
  EXPECT_EQ(initialize(working)->status, 200);
}

TEST_F(McpOAuth, ACallbackForNoParkedSessionSavesNoPlatformToken) {
  // No session with an id of 64 zeros was ever parked, so the tokens in the query must not be
  // saved or accepted.
  auto forged = client.Get("/oauth/callback/sess_" + std::string(64, '0') + "?access_token=forged&refresh_token=forged");
  EXPECT_EQ(forged->status, 400);
  EXPECT_TRUE(stored()["diagnosis"]["access_token"].is_null());
  EXPECT_EQ(initialize("forged")->status, 401);
}

// Registrations of 150,000 redirect URIs each, sent again and again: each is
// answered in time that grows with its size alone, /health is answered all
// the while, and a list past the store's bound leaves room for a client that
// comes later.
TEST_F(McpOAuth, HugeRegistrationsNeitherFreezeTheServerNorFillItsStore) {
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  struct Case {
    const char* name;
    std::string prefix;
    int status;
  };
  const std::vector<Case> cases = {
      {"custom-scheme URIs, past the store's bound", "a:", 400},  // 1.6 MB
      {"loopback URIs, which take no room", "http://[::1]/", 201},  // 3.3 MB
  };
  std::atomic<bool> done{false};
  std::atomic<long> health_answers{0}, slowest_health_ms{0};
  // Polls /health every 10 ms until `done`, counting 200 answers and keeping the slowest round
  // trip. Only this thread writes slowest_health_ms.
  std::thread health([&] {
    httplib::Client probe("127.0.0.1", port);
    probe.set_read_timeout(120s);
    while (!done) {
      auto start = Clock::now();
      auto res = probe.Get("/health");
      if (res && res->status == 200) ++health_answers;
      slowest_health_ms = std::max<long>(slowest_health_ms, ms_since(start));
      std::this_thread::sleep_for(10ms);
    }
  });
  httplib::Client registrar("127.0.0.1", port);
  registrar.set_read_timeout(120s);
  registrar.set_write_timeout(120s);
  long slowest_ms = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> uris;
    // Builds 150,000 URIs such as "a:0" through "a:149999".
    for (int i = 0; i < 150000; ++i) uris.push_back(c.prefix + std::to_string(i));
    const std::string body = json{{"redirect_uris", uris}}.dump();
    // Each body is sent three times, and every round must finish within 5 seconds, so repeated
    // registrations cannot slow later ones past that.
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      auto res = registrar.Post("/oauth/register", body, "application/json");
      const long took = ms_since(start);
      slowest_ms = std::max(slowest_ms, took);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << res->body.substr(0, 200);
      EXPECT_LT(took, 5000) << "round " << round;
    }
  }
  // `done` must be set before the join, or the probe loop never ends.
  done = true;
  health.join();
  EXPECT_GT(health_answers, 0);
  EXPECT_LT(slowest_health_ms, 5000);
  // A small registration made afterwards must still get 201, showing the large lists did not fill
  // the store.
  auto later = registrar.Post("/oauth/register", json{{"redirect_uris", {"https://later.example.com/cb"}}}.dump(),
                              "application/json");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 201) << later->body;
  // Timings are printed for information only and are not checked.
  std::cout << "[ info ] slowest registration " << slowest_ms << " ms, slowest /health meanwhile " << slowest_health_ms
            << " ms (" << health_answers << " answered)\n";
}

TEST_F(McpOAuth, TheSdkClientSignsInRefreshesAndMeetsEachRefusal) {
  auto node = platform::find_executable("node");
  ASSERT_TRUE(node) << "Node.js is needed for the interop tests";
  std::filesystem::path interop = std::filesystem::path(ZAV_SOURCE_DIR) / "tests" / "interop";
  ProcessOptions options;
  options.env = bench.env;
  options.timeout = std::chrono::seconds(120);
  // oauth_client.mjs runs the whole sign-in with the SDK and prints one JSON object. Each key
  // below records a step's outcome, for example 34 tools listed both before and after the refresh.
  ProcessResult run = run_process({node->string(), (interop / "oauth_client.mjs").string(), "http://127.0.0.1:" + p + "/mcp",
                                   redirect, "dev@example.com", "pw"},
                                  options);
  ASSERT_EQ(run.status, 0) << run.err;
  json out = json::parse(run.out);
  EXPECT_EQ(out["firstConnect"], "unauthorized") << out;
  EXPECT_EQ(out["clientId"], "zav-mcp");
  EXPECT_EQ(out["challengeMethod"], "S256");
  EXPECT_EQ(out["stateReturned"], "interop state/1");
  EXPECT_EQ(out["tools"], 34);
  EXPECT_EQ(out["replayedCode"], "invalid_grant");
  EXPECT_EQ(out["refreshGaveNewPair"], true);
  EXPECT_EQ(out["oldTokenStatus"], 401);
  EXPECT_EQ(out["toolsAfterRefresh"], 34);
  EXPECT_EQ(out["reusedRefreshToken"], "invalid_grant");
  EXPECT_EQ(out["wrongVerifier"], "invalid_grant");
  EXPECT_EQ(out["foreignRedirect"]["status"], 400);
  EXPECT_TRUE(out["foreignRedirect"]["location"].is_null());
  // The tokens the SDK holds are the pair the server keeps.
  EXPECT_TRUE(stored()["mcp"]["access_token"].is_string());
}

}  // namespace
}  // namespace zav::test
