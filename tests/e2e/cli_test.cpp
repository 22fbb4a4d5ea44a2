// The command line as a user meets it: exit statuses and which stream carries
// what, for parse endings, the commands answered by the dispatch itself and a
// failing handler.

#include <gtest/gtest.h>

#include <regex>

#include "support/zav_bench.h"

namespace zav::test {
namespace {

// Hooks that could print or start a background update stay quiet here.
void quieten(ZavBench& bench) {
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
}

TEST(Cli, VersionOnStandardOutput) {
  ZavBench bench;
  for (const char* flag : {"--version", "-V"}) {
    ProcessResult r = bench.run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zav 0.2.40\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(bench.config_file()));  // no hook ran
}

TEST(Cli, BareCommandsThatNeedASubcommandShowTheirHelpOnStandardError) {
  ZavBench bench;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"ota"}, {"provision"}, {"pi"}}) {
    std::string path = "zav";
    for (const auto& w : words) path += " " + w;
    ProcessResult r = bench.run(words);
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find("Usage: " + path + " [OPTIONS] <COMMAND>\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Commands:\n"), std::string::npos) << r.err;
  }
}

TEST(Cli, HelpGoesToStandardOutput) {
  ZavBench bench;
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"-h"}, {"help"},
                                                {"ota", "help", "deploy"}, {"fleet", "-h"}}) {
    ProcessResult r = bench.run(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: zav"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, TestIsRefusedWithoutHooks) {
  ZavBench bench;  // hooks left on: they must not run
  ProcessResult r = bench.run({"test"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "`zav test` is a development-only command and isn't available in this binary.\n");
  EXPECT_FALSE(std::filesystem::exists(bench.config_file()));
}

TEST(Cli, ConnectIsNotImplementedButSucceeds) {
  ZavBench bench;
  quieten(bench);
  ProcessResult r = bench.run({"connect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zav connect is not implemented yet — see docs/ROADMAP.md\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, FailingHandlerPrintsOneErrorLineAndExitsOne) {
  ZavBench bench;
  quieten(bench);
  // `mcp logs` with no background server ever started fails, and the hooks
  // stand down for every form of `mcp`, so the error line is all there is.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"mcp", "logs"}, {"diagnose"}}) {
    ProcessResult r = bench.run(words);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_TRUE(std::regex_match(r.err, std::regex("error: [^\n]+\n"))) << r.err;
  }
}

struct UsageCase {
  std::vector<std::string> words;
  const char* named;  // what the report must mention
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

void PrintTo(const UsageCase& c, std::ostream* os) { *os << "zav " << joined(c.words); }

class CliUsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageErrors, ExitTwoWithTheReportOnStandardError) {
  ZavBench bench;
  const UsageCase& c = GetParam();
  ProcessResult r = bench.run(c.words);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(bench.config_file()));  // no hook ran
}

// The words of each refusal are the parser's, checked row by row in its unit
// table; here only that the real binary ends with 2 before any hook.
INSTANTIATE_TEST_SUITE_P(Table, CliUsageErrors,
                         ::testing::Values(UsageCase{{"frobnicate"}, "'frobnicate'"},
                                           UsageCase{{"doctor", "--bogus"}, "'--bogus'"},
                                           UsageCase{{"compile"}, "FILE"}));

}  // namespace
}  // namespace zav::test
