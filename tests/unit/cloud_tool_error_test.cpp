/*
 * Checks how a cloud tool's Error becomes the text a tool returns. Every text starts with "ERROR:
 * ". Unauthenticated errors, and platform messages that send the user to `zav auth login`, get " —
 * " and kSignInHint appended. Any other error passes through unchanged.
 */
#include "mcp_server/adapters/cloud_tool_error.h"

#include <gtest/gtest.h>

namespace zav::mcp {
namespace {

TEST(CloudToolError, SignInFailuresPointToTheSignInTools) {
  // Every case that points to sign-in must end with exactly this suffix.
  const std::string hint = " — " + std::string(kSignInHint);
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error(ErrorKind::unauthenticated, "no server configured"), "ERROR: no server configured" + hint},
      {Error(ErrorKind::unauthenticated, "not authenticated"), "ERROR: not authenticated" + hint},
      {Error(ErrorKind::unauthenticated, "session expired"), "ERROR: session expired" + hint},
      // A platform failure that sends the user to sign in again: cut before its first em dash.
      {Error("platform returned 500: token revoked — please run `zav auth login` again"),
       "ERROR: platform returned 500: token revoked" + hint},
      {Error("platform returned 401:\u2003 revoked — a — run `zav auth login`"),
       "ERROR: platform returned 401:\u2003 revoked" + hint},
      {Error(" platform returned 500: run `zav auth login`\n"), "ERROR: platform returned 500: run `zav auth login`" + hint},
      {Error("run `zav auth login`"), "ERROR: run `zav auth login`" + hint},
      // Not the marker: passed on as it is, white space kept.
      {Error("platform returned 500: boom — run zav auth login "), "ERROR: platform returned 500: boom — run zav auth login "},
      {Error("platform returned 500: boom "), "ERROR: platform returned 500: boom "},
      {Error(ErrorKind::unavailable, "refused").with_context("could not reach http://x: refused"),
       "ERROR: could not reach http://x: refused"},
  };
  // In the cases that get the hint, leading and trailing white space is trimmed, as the third
  // platform case shows. The 401 case keeps the em space after its colon because only the white
  // space at the ends is dropped. Without the backticks the words are not the marker. With a
  // context, the context text replaces the bare message.
  for (const auto& c : cases) EXPECT_EQ(format_cloud_tool_error(c.error), c.text) << c.error.message();
  // sign_in_needed_text builds the same hinted text from a bare message, with no Error needed.
  EXPECT_EQ(sign_in_needed_text("session expired"), "ERROR: session expired" + hint);
  // Pins the hint's exact wording, which names the two sign-in tools and the terminal command.
  EXPECT_EQ(std::string(kSignInHint),
            "call the `authenticate` tool (for browser login, follow with `complete_authentication`), or the user can "
            "run `zav auth login` in a terminal");
}

}  // namespace
}  // namespace zav::mcp
