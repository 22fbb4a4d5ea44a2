/*
 * Checks password login, token refresh and sign-out against a StandinPlatform HTTP server run by
 * each test. The tests pin the exact error messages and the request bodies and headers the client
 * sends. They also cover the 1 MiB size limit and the nesting limit on answers, timeouts and
 * unreachable servers, and single-use refresh tokens. Sign-out must revoke both tokens on the
 * platform and clear them from the stored configuration, even when the platform cannot be reached.
 */
#include "tools/cloud/platform_auth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/scoped_env.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {

using nlohmann::json;
using test::StandinPlatform;

// Uses a loopback port that free_loopback_port reports free, so connecting is expected to be
// refused.
std::string closed_server() { return "http://127.0.0.1:" + std::to_string(test::free_loopback_port()); }

// The login body is exact JSON with email before password and a JSON content type, and it carries
// no Authorization header. The returned pair must be live on the platform, and expires_in must be
// 3600.
TEST(PlatformAuth, PasswordLoginAgainstThePlatform) {
  StandinPlatform platform;
  platform.add_account("ada@example.com", "right horse");
  auto good = password_login(platform.base_url(), "ada@example.com", "right horse");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_TRUE(platform.access_token_live(good->access_token));
  EXPECT_TRUE(platform.refresh_token_live(good->refresh_token));
  EXPECT_EQ(good->expires_in, 3600u);

  auto sent = platform.requests("/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com","password":"right horse"})");
  EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_FALSE(sent[0].headers.contains("Authorization"));

  // A wrong password fails with the status and its reason phrase.
  auto bad = password_login(platform.base_url(), "ada@example.com", "wrong");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "login failed (HTTP 401 Unauthorized)");
}

// A 200 answer is refused unless both tokens are strings and expires_in is a non-negative integer.
// Non-JSON text is refused too. An unknown status such as 599 is shown with a placeholder reason.
TEST(PlatformAuth, LoginAnswersThatFail) {
  StandinPlatform platform;
  struct Case {
    int status;
    std::string body;
    std::string message;
    uint64_t endless = 0;  // bytes of filler in place of `body`
  } cases[] = {
      {500, R"({"error":"boom"})", "login failed (HTTP 500 Internal Server Error)"},
      {599, "", "login failed (HTTP 599 <unknown status code>)"},
      {200, R"({"access_token":"a","refresh_token":"r"})", "invalid login response from server"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":-1})", "invalid login response from server"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})", "invalid login response from server"},
      {200, R"({"access_token":"a","refresh_token":7,"expires_in":1})", "invalid login response from server"},
      {200, "<html>maintenance</html>", "invalid login response from server"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":)" + std::string(64, '[') + std::string(64, ']') + "}",
       "invalid login response from server"},
      {200, "", "invalid login response from server: answer larger than the 1 MiB limit", 1ull << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // 1 << 30 bytes is 1 GiB, far beyond the 1 MiB limit, so reading has to stop early.
    if (c.endless)
      platform.answer_next_generated("/api/auth/login", c.status, c.endless);
    else
      platform.answer_next("/api/auth/login", c.status, c.body);
    auto got = password_login(platform.base_url(), "a@b", "p");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Extra members are ignored.
  platform.answer_next("/api/auth/login", 200, R"({"user":{"id":1},"access_token":"a","refresh_token":"r","expires_in":60})");
  auto extra = password_login(platform.base_url(), "a@b", "p");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->access_token, "a");
  EXPECT_EQ(extra->expires_in, 60u);
}

// The platform delays login and refresh by 5 s while the client waits only 1 s. The three servers
// are a closed port, the slow platform by URL, and the same host and port written without a
// scheme; each fails with the same message.
TEST(PlatformAuth, UnreachableOrSlowPlatform) {
  StandinPlatform platform;
  platform.delay("/api/auth/login", std::chrono::seconds(5));
  platform.delay("/api/auth/refresh", std::chrono::seconds(5));
  for (const std::string& server : {closed_server(), platform.base_url(), "127.0.0.1:" + std::to_string(platform.port())}) {
    SCOPED_TRACE(server);
    auto login = password_login(server, "a@b", "p", std::chrono::seconds(1));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message(), "failed to reach diagnosis server for login");
    // The error chain has two levels: the message, with the transport failure kept underneath it.
    EXPECT_EQ(login.error().chain().size(), 2u) << "the transport failure stays underneath";
    auto refresh = refresh_tokens(server, "r", std::chrono::seconds(1));
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error().message(), "failed to reach diagnosis server for token refresh");
  }
}

// The renewed access token differs from the old one and is live. The refresh body is exactly
// {"refresh_token": ...}, and a second use of the same refresh token gets 401.
TEST(PlatformAuth, RefreshTokensWorkOnce) {
  StandinPlatform platform;
  auto pair = platform.issue_tokens("ada@example.com");
  auto renewed = refresh_tokens(platform.base_url(), pair.refresh_token);
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_NE(renewed->access_token, pair.access_token);
  EXPECT_TRUE(platform.access_token_live(renewed->access_token));
  EXPECT_EQ(platform.requests("/api/auth/refresh")[0].body, json({{"refresh_token", pair.refresh_token}}).dump());

  auto again = refresh_tokens(platform.base_url(), pair.refresh_token);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "token refresh failed (HTTP 401 Unauthorized)");
  // A refresh answer without expires_in, one nested 65 levels deep, or one past 1 MiB is refused,
  // each with the refresh wording of the message.
  platform.answer_next("/api/auth/refresh", 200, R"({"access_token":"a","refresh_token":"r"})");
  EXPECT_EQ(refresh_tokens(platform.base_url(), "x").error().message(), "invalid refresh response from server");
  // Nested one level past the limit, inside an answer otherwise whole.
  platform.answer_next("/api/auth/refresh", 200,
                       R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":)" + std::string(64, '[') +
                           std::string(64, ']') + "}");
  EXPECT_EQ(refresh_tokens(platform.base_url(), "x").error().message(), "invalid refresh response from server");
  platform.answer_next_generated("/api/auth/refresh", 200, 1ull << 30);
  EXPECT_EQ(refresh_tokens(platform.base_url(), "x").error().message(),
            "invalid refresh response from server: answer larger than the 1 MiB limit");
}

TEST(PlatformAuth, SignOutTellsThePlatformAndForgetsThePair) {
  test::TempDir state;
  test::ScopedEnv env;
  // ZAV_CONFIG_DIR points the stored configuration at the temporary folder, so set_platform_tokens
  // and load_diagnosis_config work there.
  env.set("ZAV_CONFIG_DIR", state.path().string());
  StandinPlatform platform;
  auto pair = platform.issue_tokens("ada@example.com");
  ASSERT_TRUE(set_platform_tokens(pair.access_token, pair.refresh_token));

  auto stored = load_diagnosis_config();
  ASSERT_TRUE(stored);
  // Sign-out sends the stored access token as a Bearer header to the logout route, which ends both
  // tokens on the platform and clears both locally.
  ASSERT_TRUE(sign_out(platform.base_url(), *stored));
  EXPECT_FALSE(platform.access_token_live(pair.access_token));
  EXPECT_FALSE(platform.refresh_token_live(pair.refresh_token));
  auto logout = platform.requests("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].headers.find("Authorization")->second, "Bearer " + pair.access_token);
  EXPECT_FALSE(load_diagnosis_config()->access_token);
  EXPECT_FALSE(load_diagnosis_config()->refresh_token);

  // Without a stored token nothing is sent; an unreachable platform changes nothing.
  ASSERT_TRUE(sign_out(platform.base_url(), *load_diagnosis_config()));
  EXPECT_EQ(platform.count("/api/auth/logout"), 1);
  ASSERT_TRUE(set_platform_tokens("a", "r"));
  ASSERT_TRUE(sign_out(closed_server(), *load_diagnosis_config()));
  EXPECT_FALSE(load_diagnosis_config()->access_token);
}

}  // namespace
}  // namespace zav::tools
