/*
 * Checks authenticated platform requests made through a session taken from a configuration
 * snapshot. The tests cover token headers, trimming of the base URL, query encoding, refusals
 * before any traffic, transport failures, and renewal on 401 followed by one repeat. They also
 * cover removal of the pair when the session ends, offline mode, limits on JSON answers, and a
 * single shared refresh when calls run at the same time. The fixture points the configuration at a
 * temporary folder and adds two routes to the StandinPlatform: devices echoes the account and the
 * group parameter, and deploy echoes the body size with members given out of key order. sign_in
 * saves a newly issued pair, so the code under test reads its tokens from the configuration.
 */
#include "tools/cloud/platform_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "config/config.h"
#include "support/background_process.h"
#include "support/scoped_env.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {

using nlohmann::json;
using test::StandinPlatform;

class PlatformRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", state.path().string());
    // The third argument is the account that the platform matched to the token, which the answer
    // echoes back.
    platform.route("GET", "/api/ota/devices", [](const httplib::Request& req, httplib::Response& res, const std::string& who) {
      res.set_content(json({{"account", who}, {"group", req.get_param_value("group")}}).dump(), "application/json");
    });
    platform.route("POST", "/api/ota/deploy", [](const httplib::Request& req, httplib::Response& res, const std::string&) {
      res.set_content(json({{"bytes", req.body.size()}, {"zeta", 1}, {"alpha", 2}}).dump(), "application/json");
    });
  }

  // Saves a default configuration holding only the server URL and the new pair, replacing any
  // earlier one. The pair is kept in the fixture for later comparisons.
  void sign_in(const std::string& server_url) {
    pair = platform.issue_tokens("ada@example.com");
    Config config = default_config();
    config.diagnosis.server_url = server_url;
    config.diagnosis.access_token = pair.access_token;
    config.diagnosis.refresh_token = pair.refresh_token;
    ASSERT_TRUE(save_config(config));
  }

  // Reads the diagnosis section back from the stored configuration, so tests see what the code
  // under test saved.
  DiagnosisConfig stored() { return load_diagnosis_config().value(); }

  // Members are destroyed in reverse order: the platform stops first, then the environment is
  // restored, and then the folder is removed.
  test::TempDir state;
  test::ScopedEnv env;
  StandinPlatform platform;
  StandinPlatform::TokenPair pair;
};

// A GET on the devices route with no query, body or content type.
PlatformRequest devices() { return PlatformRequest{HttpMethod::get, "/api/ota/devices", {}, {}, {}}; }

// One request in a session of its own, as one command or tool call sends it.
Result<json> platform_request(const PlatformRequest& request) {
  // Each call takes a new snapshot, so it sees whatever earlier calls saved.
  auto session = platform_session(take_config_snapshot());
  if (!session) return std::move(session).error();
  return tools::platform_request(*session, request);
}

TEST_F(PlatformRequestTest, SendsTheBearerTokenToTheTrimmedBase) {
  // The three trailing slashes are trimmed from the base, so the target is the plain path.
  sign_in(platform.base_url() + "///");
  // The explicit length of 7 keeps the leading NUL byte in the body.
  PlatformRequest deploy{HttpMethod::post, "/api/ota/deploy", {{"version", "1.2.3"}, {"group", "a b&c"}},
                         std::string("\x00\x01image", 7), "application/octet-stream"};
  auto got = platform_request(deploy);
  ASSERT_TRUE(got) << got.error().message();
  // nlohmann::json objects keep their members sorted, so the dump is in key order whatever order
  // the server used.
  EXPECT_EQ(got->dump(), R"({"alpha":2,"bytes":7,"zeta":1})") << "members ordered by key";
  auto sent = platform.requests("/api/ota/deploy");
  ASSERT_EQ(sent.size(), 1u);
  // Query values are form-encoded in the order given, with a space as + and & as %26.
  EXPECT_EQ(sent[0].target, "/api/ota/deploy?version=1.2.3&group=a+b%26c");
  EXPECT_EQ(sent[0].headers.find("Authorization")->second, "Bearer " + pair.access_token);
  EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/octet-stream");
  EXPECT_EQ(sent[0].body, std::string("\x00\x01image", 7));

  // An empty query adds no '?', and a request without a body sends no Content-Type.
  ASSERT_TRUE(platform_request(devices()));
  EXPECT_EQ(platform.requests("/api/ota/devices")[0].target, "/api/ota/devices") << "no '?' for an empty query";
  EXPECT_FALSE(platform.requests("/api/ota/devices")[0].headers.contains("Content-Type"));
}

// A server URL that is empty or only slashes counts as no server. A missing or empty access token
// counts as not authenticated. The first case lacks both but reports no server, so the server is
// checked first. Every refusal is of kind unauthenticated and none reaches the platform.
TEST_F(PlatformRequestTest, RefusalsBeforeAnyTraffic) {
  struct Case {
    std::string server_url;
    std::optional<std::string> access_token;
    std::string message;
  } cases[] = {
      {"///", std::nullopt, "no server configured"},
      {"", std::string("t"), "no server configured"},
      {platform.base_url(), std::nullopt, "not authenticated"},
      {platform.base_url(), std::string(""), "not authenticated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_url);
    Config config = default_config();
    config.diagnosis.server_url = c.server_url;
    config.diagnosis.access_token = c.access_token;
    ASSERT_TRUE(save_config(config));
    auto got = platform_request(devices());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().kind(), ErrorKind::unauthenticated);
  }
  EXPECT_EQ(platform.count("/api/ota/devices"), 0);
}

TEST_F(PlatformRequestTest, UnreachablePlatformNamesTheTrimmedBase) {
  std::string closed = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  std::string schemeless = "127.0.0.1:" + std::to_string(platform.port());
  // Both a closed port and a schemeless host:port fail as transport errors. The message names the
  // base without its trailing slash and adds a non-empty cause after the colon and space.
  for (const std::string& base : {closed, schemeless}) {
    sign_in(base + "/");
    auto got = platform_request(devices());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("could not reach " + base + ": ")) << got.error().message();
    EXPECT_GT(got.error().message().size(), ("could not reach " + base + ": ").size());
    EXPECT_EQ(stored().access_token, pair.access_token) << "a transport failure keeps the tokens";
  }
}

// The first GET gets 401, one refresh follows, and the same target is sent again with the new
// token. The new pair is saved and is live on the platform.
TEST_F(PlatformRequestTest, ExpiredTokenIsRefreshedOnceAndTheRequestRepeated) {
  sign_in(platform.base_url());
  platform.expire_access_tokens();
  auto got = platform_request(PlatformRequest{HttpMethod::get, "/api/ota/devices", {{"group", "lab 1"}}, {}, {}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["account"], "ada@example.com");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);

  DiagnosisConfig now = stored();
  ASSERT_TRUE(now.access_token && now.refresh_token);
  EXPECT_NE(*now.access_token, pair.access_token);
  EXPECT_TRUE(platform.access_token_live(*now.access_token));
  EXPECT_TRUE(platform.refresh_token_live(*now.refresh_token));
  auto sent = platform.requests("/api/ota/devices");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, sent[0].target);
  EXPECT_EQ(sent[1].headers.find("Authorization")->second, "Bearer " + *now.access_token);
}

// A 401 is read for its status alone: a body past the answer limit changes nothing.
TEST_F(PlatformRequestTest, A401WithAnEndlessBodyStillAsksForARenewal) {
  sign_in(platform.base_url());
  platform.expire_access_tokens();
  platform.answer_next_generated("/api/ota/devices", 401, 1ull << 30);
  auto got = platform_request(devices());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["account"], "ada@example.com");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);

  // On the next call, two 401s in a row occur: the first leads to a refresh (the second overall),
  // and the repeat is refused too. The session ends and the access token is removed.
  platform.answer_next_generated("/api/ota/devices", 401, 1ull << 30);
  platform.answer_next_generated("/api/ota/devices", 401, 1ull << 30);
  auto ended = platform_request(devices());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "session expired");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 2);
  EXPECT_FALSE(stored().access_token);
}

// Every failed renewal ends the session and clears both tokens. refreshes and requests are the
// calls each case must make; each case uses a new platform, so the counts start at zero.
TEST_F(PlatformRequestTest, SessionExpiredRemovesThePair) {
  enum class Refresh { good, refused, too_large, too_deep };
  struct Case {
    const char* name;
    bool keep_refresh_token;
    Refresh refresh;
    bool repeat_refused;
    int refreshes;
    int requests;
  } cases[] = {
      {"no refresh token", false, Refresh::good, false, 0, 1},
      {"refresh refused", true, Refresh::refused, false, 1, 1},
      {"a refresh answer past its size", true, Refresh::too_large, false, 1, 1},
      {"a refresh answer nested past its depth", true, Refresh::too_deep, false, 1, 1},
      {"401 after the refresh", true, Refresh::good, true, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinPlatform fresh;
    fresh.route("GET", "/api/ota/devices", [](auto&, auto& res, auto&) { res.set_content("{}", "application/json"); });
    pair = fresh.issue_tokens("ada@example.com");
    Config config = default_config();
    config.diagnosis.server_url = fresh.base_url();
    config.diagnosis.access_token = pair.access_token;
    if (c.keep_refresh_token) config.diagnosis.refresh_token = pair.refresh_token;
    ASSERT_TRUE(save_config(config));
    fresh.expire_access_tokens();
    if (c.refresh == Refresh::refused) fresh.answer_next("/api/auth/refresh", 401, R"({"error":"revoked"})");
    // One byte past 1 MiB: 1024 * 1024 + 1 = 1048577.
    if (c.refresh == Refresh::too_large) fresh.answer_next_generated("/api/auth/refresh", 200, 1024 * 1024 + 1);
    if (c.refresh == Refresh::too_deep)
      fresh.answer_next("/api/auth/refresh", 200, std::string(65, '[') + std::string(65, ']'));
    if (c.repeat_refused) {
      fresh.answer_next("/api/ota/devices", 401, "{}");
      fresh.answer_next("/api/ota/devices", 401, "{}");
    }
    auto got = platform_request(devices());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "session expired");
    EXPECT_EQ(got.error().kind(), ErrorKind::unauthenticated);
    EXPECT_EQ(fresh.count("/api/auth/refresh"), c.refreshes);
    EXPECT_EQ(fresh.count("/api/ota/devices"), c.requests);
    EXPECT_FALSE(stored().access_token);
    EXPECT_FALSE(stored().refresh_token);
  }
}

// ZAV_OFFLINE=yes refuses the session with kind offline, while "0" allows it. Creating a session
// sends nothing.
TEST_F(PlatformRequestTest, OfflineModeRefusesTheSession) {
  sign_in(platform.base_url());
  env.set("ZAV_OFFLINE", "yes");
  auto refused = platform_session(take_config_snapshot());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::offline);
  env.set("ZAV_OFFLINE", "0");
  ASSERT_TRUE(platform_session(take_config_snapshot()));
  EXPECT_EQ(platform.count("/api/ota/devices"), 0);
}

// A configuration that is not JSON still lets the session be created; the parse error comes out of
// the request instead.
TEST_F(PlatformRequestTest, AnUnreadableConfigurationFailsTheRequestNotTheSession) {
  test::write_file(config_path(), "{ not json");
  auto session = platform_session(take_config_snapshot());
  ASSERT_TRUE(session);
  auto got = tools::platform_request(*session, devices());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("Could not parse config: ")) << got.error().message();
}

// Later requests of one call go out as the stored pair now stands, without
// reading config.json again.
TEST_F(PlatformRequestTest, ASessionKeepsTheRenewedTokenAndForgetsAnEndedPair) {
  sign_in(platform.base_url());
  platform.expire_access_tokens();
  auto session = platform_session(take_config_snapshot());
  ASSERT_TRUE(session);
  // The load count must not change across both requests, which shows that neither one reads
  // config.json again.
  const uint64_t loads = config_load_count();
  ASSERT_TRUE(tools::platform_request(*session, devices()));
  ASSERT_TRUE(tools::platform_request(*session, devices()));
  EXPECT_EQ(config_load_count(), loads);
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);
  auto sent = platform.requests("/api/ota/devices");
  // The first call is refused, refreshes and repeats (2 sends), and the second call goes out with
  // the new token at once (1 send), for 3 in total.
  ASSERT_EQ(sent.size(), 3u) << "refused, repeated, then sent with the new token at once";
  EXPECT_EQ(sent[2].headers.find("Authorization")->second, "Bearer " + *stored().access_token);

  platform.answer_next("/api/ota/devices", 401, "{}");
  platform.answer_next("/api/ota/devices", 401, "{}");
  auto ended = tools::platform_request(*session, devices());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "session expired");
  auto after = tools::platform_request(*session, devices());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "not authenticated");
  // The two scripted 401s add 2 sends, for 5. The final call, with the pair gone, sends nothing.
  EXPECT_EQ(platform.count("/api/ota/devices"), 5) << "nothing sent once the pair is gone";
  EXPECT_FALSE(stored().access_token);
}

// A success gives a JSON value. A failure status shows the error member when it is a string,
// detail when there is no error member, and otherwise the whole body. A 204 or non-JSON text on
// success counts as a non-JSON answer. 64 levels of nesting are read, while 65 or a million are
// refused during parsing with the depth as root cause. A failing status still shows such a body
// whole.
TEST_F(PlatformRequestTest, AnswersBecomeValuesOrMessages) {
  sign_in(platform.base_url());
  const std::string at_limit = std::string(64, '[') + std::string(64, ']');
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  const std::string far_too_deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string deep_failure = R"({"error":"db down","x":)" + too_deep + "}";
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    bool ok;
    std::string expected;  // the value's JSON text, or the message
    std::string cause = "";  // the innermost message, when it says more
  } cases[] = {
      {200, "null", "application/json", true, "null"},
      {204, "", "application/json", false, "platform returned a non-JSON response"},
      {200, "<html></html>", "text/html", false, "platform returned a non-JSON response"},
      {500, R"({"detail":"db down"})", "application/json", false, "platform returned 500: db down"},
      {404, R"({"error":"no such deployment","detail":"x"})", "application/json", false,
       "platform returned 404: no such deployment"},
      {500, R"({"error":{"code":1},"detail":"x"})", "application/json", false,
       R"(platform returned 500: {"error":{"code":1},"detail":"x"})"},
      {502, "<html>Bad gateway</html>", "text/html", false, "platform returned 502: <html>Bad gateway</html>"},
      {500, "", "text/plain", false, "platform returned 500: "},
      {403, R"({"error":"forbidden"})", "application/json", false, "platform returned 403: forbidden"},
      // Only the status asks for a renewal, never a body that mentions one.
      {503, R"({"error":"identity service answered 401"})", "application/json", false,
       "platform returned 503: identity service answered 401"},
      // Nesting past the limit is refused while reading, as an answer that
      // cannot be read; a failure's body is then given whole.
      {200, at_limit, "application/json", true, at_limit},
      {200, too_deep, "application/json", false, "platform returned a non-JSON response",
       "JSON nested deeper than 64 levels"},
      {200, far_too_deep, "application/json", false, "platform returned a non-JSON response",
       "JSON nested deeper than 64 levels"},
      {500, deep_failure, "application/json", false, "platform returned 500: " + deep_failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 200));
    // Each case sets its own content type along with the status and body.
    platform.answer_next("/api/ota/devices", c.status, c.body, c.content_type);
    auto got = platform_request(devices());
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? got->dump() : got.error().message(), c.expected);
    if (!c.cause.empty()) {
      EXPECT_EQ(got.error().root_cause(), c.cause);
    }
  }
  // No status in the table is 401, so no refresh happens and the tokens stay as they were.
  EXPECT_EQ(stored().access_token, pair.access_token) << "statuses other than 401 keep the tokens";
  EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
}

// Eight threads run against one expired token. Every call must succeed, and only one refresh may
// reach the platform.
TEST_F(PlatformRequestTest, ConcurrentCallsMeetingOneExpiredTokenRefreshOnce) {
  sign_in(platform.base_url());
  platform.expire_access_tokens();
  std::vector<std::thread> calls;
  std::vector<std::string> outcomes(8);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // i is captured by value, and each thread writes only its own slot in outcomes, so the threads
    // never write the same element.
    calls.emplace_back([&, i] {
      auto got = platform_request(devices());
      // Checked before it is read: a thread that throws would end the whole run.
      if (!got)
        outcomes[i] = got.error().message();
      else if (got->contains("account") && (*got)["account"].is_string())
        outcomes[i] = (*got)["account"].get<std::string>();
      else
        outcomes[i] = "answer without an account: " + got->dump();
    });
  }
  // Every thread is joined before the outcomes are read.
  for (auto& call : calls) call.join();
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "ada@example.com");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);
  auto now = stored().access_token;
  ASSERT_TRUE(now) << "the renewed pair is stored";
  EXPECT_TRUE(platform.access_token_live(*now));
}

}  // namespace
}  // namespace zav::tools
