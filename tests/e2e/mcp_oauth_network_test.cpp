// `zav mcp` on a network address with the Bearer check on, while the user is
// signed in to the platform: codes and tokens go only to programs of this
// machine, and a client on the network still gets in with the platform token.
// It runs in a private network namespace whose loopback device also holds
// 10.55.0.2, the address the "network" client sends from.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/init_bench.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kNetworkAddress = "10.55.0.2";
const std::string kPlatformToken = "platform-access-token";
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

class McpOAuthFromTheNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateNetwork::available()) GTEST_SKIP() << "no private network namespaces for this user";
    network = std::make_unique<PrivateNetwork>(bench.root() / "network.log", std::vector<std::string>{kNetworkAddress});
    ASSERT_TRUE(network->ready()) << read_file(bench.root() / "network.log");
    json config = json::parse(read_file(fixtures_dir() / "config" / "default_config.json"));
    config["diagnosis"]["access_token"] = kPlatformToken;
    config["diagnosis"]["refresh_token"] = "platform-refresh-token";
    std::filesystem::create_directories(bench.state());
    write_file(bench.config_file(), config.dump(2));
    bench.env["ZAV_MCP_REQUIRE_AUTH"] = "1";
    std::vector<std::string> argv{zav_binary().string(), "mcp", "--host", "0.0.0.0", "--port", "3010"};
    server = std::make_unique<ServerChild>(network->inside(argv), bench.env, bench.root());
    for (int i = 0; i < 1200 && server->stderr_text().find("listening on") == std::string::npos; ++i) {
      ASSERT_FALSE(server->wait_for_exit(0ms).has_value()) << server->stderr_text();
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(server->stderr_text().find("listening on"), std::string::npos) << server->stderr_text();
  }

  // One request by curl inside the namespace, from the network address or
  // from loopback; the Host header names loopback either way.
  Answer request(bool from_network, const std::string& method, const std::string& target,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"curl", "-s", "--max-time", "30", "-X", method, "-H", "Host: 127.0.0.1:3010",
                                  "-o", "-", "-w", "\n%{http_code} %{redirect_url}"};
    if (from_network) argv.insert(argv.end(), {"--interface", kNetworkAddress});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://" + (from_network ? kNetworkAddress : std::string("127.0.0.1")) + ":3010" + target);
    ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    ProcessResult run = run_process(network->inside(argv), options);
    Answer answer;
    size_t last = run.out.rfind('\n');
    if (last == std::string::npos) return answer;
    answer.body = run.out.substr(0, last);
    std::string tail = run.out.substr(last + 1);
    answer.status = std::atoi(tail.c_str());
    if (size_t blank = tail.find(' '); blank != std::string::npos) answer.location = tail.substr(blank + 1);
    return answer;
  }
  Answer authorize(bool from_network) {
    return request(from_network, "GET",
                   "/oauth/authorize?response_type=code&client_id=zav-mcp&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb"
                   "&state=s1&code_challenge=" + kChallenge + "&code_challenge_method=S256");
  }
  Answer token(bool from_network, const std::string& form) {
    return request(from_network, "POST", "/oauth/token",
                   {"-H", "Content-Type: application/x-www-form-urlencoded", "--data-raw", form});
  }
  Answer initialize(bool from_network, const std::optional<std::string>& bearer) {
    std::vector<std::string> extra{"-H", "Content-Type: application/json", "-H",
                                   "Accept: application/json, text/event-stream", "--data-raw", kInitialize};
    if (bearer) extra.insert(extra.end(), {"-H", "Authorization: Bearer " + *bearer});
    return request(from_network, "POST", "/mcp", extra);
  }
  json mcp_pair() const { return json::parse(read_file(bench.config_file())).value("mcp", json()); }

  ZavBench bench;
  std::unique_ptr<PrivateNetwork> network;
  std::unique_ptr<ServerChild> server;
};

TEST_F(McpOAuthFromTheNetwork, CodesAndTokensGoOnlyToThisMachine) {
  // A code issued to a local client, not yet redeemed.
  Answer local = authorize(false);
  ASSERT_EQ(local.status, 303) << local.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(local.location, m, std::regex("[?&]code=(code_[0-9a-f]{64})"))) << local.location;
  const std::string code = m[1].str();
  const json pair_before = mcp_pair();

  // From the network: neither a code nor a token, whatever the Host header says.
  const json refused = {{"error", "access_denied"}};
  Answer asked = authorize(true);
  EXPECT_EQ(asked.status, 403);
  EXPECT_EQ(json::parse(asked.body, nullptr, false), refused) << asked.body;
  EXPECT_EQ(asked.location, "");
  Answer redeemed = token(true, "grant_type=authorization_code&code=" + code + "&code_verifier=" + kVerifier);
  EXPECT_EQ(redeemed.status, 403);
  EXPECT_EQ(json::parse(redeemed.body, nullptr, false), refused) << redeemed.body;
  EXPECT_EQ(mcp_pair(), pair_before) << "a pair was minted for the network";

  // The local client's flow is untouched: its code still works.
  Answer pair = token(false, "grant_type=authorization_code&code=" + code + "&code_verifier=" + kVerifier);
  ASSERT_EQ(pair.status, 200) << pair.body;
  json issued = json::parse(pair.body);
  EXPECT_EQ(initialize(false, issued["access_token"].get<std::string>()).status, 200);

  // A refresh from the network is refused too, and the stored pair stays.
  const json stored = mcp_pair();
  Answer renewed = token(true, "grant_type=refresh_token&refresh_token=" + issued["refresh_token"].get<std::string>());
  EXPECT_EQ(renewed.status, 403);
  EXPECT_EQ(json::parse(renewed.body, nullptr, false), refused) << renewed.body;
  EXPECT_EQ(mcp_pair(), stored);
  EXPECT_EQ(token(false, "grant_type=refresh_token&refresh_token=" + issued["refresh_token"].get<std::string>()).status,
            200)
      << "the refresh token was good";
}

TEST_F(McpOAuthFromTheNetwork, ANetworkClientGetsInWithThePlatformToken) {
  EXPECT_EQ(initialize(true, std::nullopt).status, 401);
  EXPECT_EQ(initialize(true, "not-a-token").status, 401);
  Answer in = initialize(true, kPlatformToken);
  EXPECT_EQ(in.status, 200) << in.body;
  EXPECT_NE(in.body.find("\"serverInfo\""), std::string::npos) << in.body;
}

}  // namespace
}  // namespace zav::test
