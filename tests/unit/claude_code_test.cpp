// The registration with the Claude Code command-line tool, as init and the
// sign-in tool run it: through a stand-in `claude` that records each call.
#include "tools/upkeep/claude_code.h"

#include <gtest/gtest.h>

#include "support/tool_sandbox.h"
#include "tools/run/runner.h"

namespace zav::tools {
namespace {

class ClaudeCode : public ::testing::Test {
 protected:
  ClaudeCode() { sandbox.set_env("PATH", sandbox.bench.bin().string()); }

  // Appends each call's arguments on one line; `add_code` is the exit code of `mcp add`.
  void install_claude(int add_code) {
    test::write_script(sandbox.bench.bin() / "claude",
                       "#!/bin/sh\necho \"$*\" >> '" + calls().string() + "'\n"
                       "[ \"$2\" = add ] && exit " + std::to_string(add_code) + "\nexit 0\n");
  }
  std::filesystem::path calls() const { return sandbox.bench.root() / "claude-calls"; }
  std::string recorded() const { return std::filesystem::exists(calls()) ? test::read_file(calls()) : ""; }

  test::ToolSandbox sandbox;
};

const std::string kAdd = "mcp add --scope user --transport http zav http://127.0.0.1:3010/mcp\n";

TEST_F(ClaudeCode, RegistrationAddsTheServerOnce) {
  EXPECT_EQ(register_with_claude_code(NO_TIME_LIMIT), ClaudeRegistration::cli_not_found);
  EXPECT_EQ(reregister_with_claude_code(), ClaudeRegistration::cli_not_found);

  install_claude(0);
  EXPECT_EQ(register_with_claude_code(NO_TIME_LIMIT), ClaudeRegistration::registered);
  EXPECT_EQ(recorded(), kAdd);
}

TEST_F(ClaudeCode, ReRegistrationRemovesFirstAndReportsTheAdd) {
  install_claude(0);
  EXPECT_EQ(reregister_with_claude_code(), ClaudeRegistration::registered);
  EXPECT_EQ(recorded(), "mcp remove --scope user zav\n" + kAdd);

  std::filesystem::remove(calls());
  install_claude(1);
  EXPECT_EQ(reregister_with_claude_code(), ClaudeRegistration::failed);
  EXPECT_EQ(register_with_claude_code(NO_TIME_LIMIT), ClaudeRegistration::failed);
  EXPECT_EQ(recorded(), "mcp remove --scope user zav\n" + kAdd + kAdd);
}

}  // namespace
}  // namespace zav::tools
