/*
 * Tests the MCP bearer-auth helpers: the switch that requires auth, taking the token from an
 * Authorization header, and the challenge text sent with a refusal.
 */
#include "mcp_server/oauth/bearer_check.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zav::mcp {
namespace {

TEST(BearerSwitch, OnOnlyForTheFourOnWords) {
  test::ScopedEnv env;
  struct Case {
    const char* value;
    bool on;
  };
  // Only true, yes, 1 and on turn it on, matched after trimming and without regard to case; unset
  // is off.
  for (const Case& c : {Case{"0", false}, Case{"no", false}, Case{"enabled", false}, Case{"2", false},
                        Case{"", false}, Case{"TRUE", true}, Case{" yes ", true}, Case{"1", true}, Case{"On", true}}) {
    env.set("ZAV_MCP_REQUIRE_AUTH", c.value);
    EXPECT_EQ(is_mcp_auth_required(), c.on) << '"' << c.value << '"';
  }
  env.unset("ZAV_MCP_REQUIRE_AUTH");
  EXPECT_FALSE(is_mcp_auth_required());
}

TEST(PresentedToken, IsEverythingAfterTheExactPrefix) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> token;
  };
  // The prefix "Bearer " is matched exactly and with case. The rest is kept as is, spaces and tabs
  // included. An empty rest, bytes above ASCII or a newline give no token.
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"Bearer abc", "abc"}, Case{"Bearer  abc", " abc"},
                        Case{"Bearer abc ", "abc "}, Case{"Bearer a\tb", "a\tb"}, Case{"bearer abc", std::nullopt},
                        Case{"Bearer ", std::nullopt}, Case{"Bearer", std::nullopt},
                        Case{"Basic abc", std::nullopt}, Case{"Bearer ab\xc3\xa9", std::nullopt},
                        Case{"Bearer a\nb", std::nullopt}}) {
    EXPECT_EQ(presented_bearer_token(c.header), c.token) << c.header.value_or("<none>");
  }
}

TEST(Challenge, NamesTheMetadataUnderTheBaseUrl) {
  EXPECT_EQ(bearer_challenge("http://127.0.0.1:3010"),
            "Bearer realm=\"zav\", resource_metadata=\"http://127.0.0.1:3010/.well-known/oauth-protected-resource\"");
}

}  // namespace
}  // namespace zav::mcp
