#include "mcp_server/cloud_tool_error.h"

#include <gtest/gtest.h>

namespace zav::mcp {
namespace {

TEST(CloudToolError, SignInFailuresPointToTheSignInTools) {
  const std::string hint = " — " + std::string(kSignInHint);
  struct Case {
    std::string message;
    std::string text;
  } cases[] = {
      {"no server configured — run `zav auth login`", "ERROR: no server configured" + hint},
      {"not authenticated — run `zav auth login`", "ERROR: not authenticated" + hint},
      {"session expired — run `zav auth login`", "ERROR: session expired" + hint},
      {"  expired, run `zav auth login`\n", "ERROR: expired, run `zav auth login`" + hint},
      {"run `zav auth login`", "ERROR: run `zav auth login`" + hint},
      {"\u3000gone\u00a0— run `zav auth login` — again", "ERROR: gone" + hint},
      {"platform returned 500: boom ", "ERROR: platform returned 500: boom "},
      {"could not reach http://x: refused — run zav auth", "ERROR: could not reach http://x: refused — run zav auth"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_cloud_tool_error(c.message), c.text) << c.message;
  EXPECT_EQ(std::string(kSignInHint),
            "call the `authenticate` tool (for browser login, follow with `complete_authentication`), or the user can "
            "run `zav auth login` in a terminal");
}

}  // namespace
}  // namespace zav::mcp
