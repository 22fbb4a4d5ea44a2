// The six cloud tools of a real `zav mcp` over HTTP on loopback, against the
// stand-in platform: OTA deploy and status, the listings, the fleet snapshot
// and crash repair, with their refusals and the platform's failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "support/background_process.h"
#include "support/cloud_bench.h"
#include "support/mcp_session.h"
#include "support/sanitized_build.h"
#include "support/server_child.h"
#include "support/unlockable_files.h"

namespace zav::test {
namespace {

using nlohmann::json;

// The sign-in advice that follows each sign-in failure; it also replaces the platform's own advice
// to run `zav auth login` (see PlatformFailures).
const std::string kHint =
    "call the `authenticate` tool (for browser login, follow with `complete_authentication`), or the user can run "
    "`zav auth login` in a terminal";
// The exact text every cloud tool answers in offline mode, once the earlier argument checks have
// passed.
const std::string kOffline =
    "ERROR: zav is in offline mode — OTA and fleet status go through the platform. Unset ZAV_OFFLINE (or "
    "offline=false in ~/.zav/config.json), then authenticate.";
const std::string kCrash = "Guru Meditation Error: Core  1 panic'ed (LoadProhibited)";

class McpCloudTools : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.ota.add_device({"dev-1", "bench-a", "esp32", "lab", "online", "1.0.0"});
    cloud.ota.add_device({"dev-2", "bench-b", "esp32s3", "lab", "offline", "1.0.0"});
    cloud.sign_in();
    image = cloud.write_image("fw.bin", "firmware image");
  }

  void start(const std::map<std::string, std::string>& more_env = {},
             std::chrono::seconds call_limit = std::chrono::minutes(2)) {
    // std::map::insert leaves existing keys alone, so more_env only adds variables and cannot
    // replace one already in the bench's environment.
    auto env = cloud.bench.env;
    env.insert(more_env.begin(), more_env.end());
    // call_limit bounds each call's wait; ARefreshLockThatCannotBeTakenKeepsTheSignIn shortens it
    // to see a tool that hangs as a failure.
    ASSERT_NO_FATAL_FAILURE(mcp.start(env, cloud.bench.root(), call_limit));
  }

  std::string call(const std::string& tool, const json& arguments = json::object()) {
    return mcp.call_text(tool, arguments);
  }

  json deploy_args(const std::string& version = "1.1.0") {
    return {{"bin_path", image}, {"version", version}, {"group", "lab"}};
  }

  // Signed out means the diagnosis section holds no access token or a null one.
  bool signed_out() {
    json d = cloud.diagnosis();
    return !d.contains("access_token") || d["access_token"].is_null();
  }

  CloudBench cloud;
  McpSession mcp;
  std::string image;
};

TEST_F(McpCloudTools, DeployThenFollowTheRollout) {
  ASSERT_NO_FATAL_FAILURE(start());
  json args = deploy_args();
  args["device_types"] = {"esp32", "esp32s3"};
  args["max_in_flight"] = 2;
  EXPECT_EQ(call("ota_deploy", args),
            R"({"delivered":1,"deployment_id":"dep-1-7c1e9a40","failed":0,"skipped":1,"version":"1.1.0"})");
  EXPECT_EQ(cloud.ota.uploads()[0].image, "firmware image");
  // The two device types are joined with a comma, percent-encoded as %2C, and max_in_flight is
  // sent as given.
  EXPECT_EQ(cloud.ota.uploads()[0].target,
            "/api/ota/deploy?version=1.1.0&group=lab&device_types=esp32%2Cesp32s3&max_in_flight=2");

  std::string status = call("ota_status");
  json parsed = json::parse(status);
  // Compact and key-sorted, as compile's result is: nlohmann::json sorts keys and dump() adds no
  // spaces.
  EXPECT_EQ(status, parsed.dump()) << "compact, keys sorted";
  // The test expects each later look at the rollout to see more progress: 25, then 50 for the
  // named deployment, then 75 through fleet_status.
  EXPECT_EQ(parsed["jobs"][0]["progress"], 25);
  EXPECT_EQ(json::parse(call("ota_status", {{"deployment_id", "dep-1-7c1e9a40"}}))["jobs"][0]["progress"], 50);

  json fleet = json::parse(call("fleet_status", {{"deployment_id", "dep-1-7c1e9a40"}}));
  EXPECT_EQ(fleet["ok"], true);
  EXPECT_EQ(fleet["devices"][0]["job"]["progress"], 75);
  // active_job is the same object as job for the device with a rollout; the offline device has no
  // job.
  EXPECT_EQ(fleet["devices"][0]["active_job"], fleet["devices"][0]["job"]);
  EXPECT_TRUE(fleet["devices"][1]["job"].is_null());

  json deployments = json::parse(call("ota_deployments"));
  EXPECT_EQ(deployments["versions"], json::array({"1.1.0"}));
  std::string devices = call("ota_devices");
  EXPECT_EQ(devices, json::parse(devices).dump());
  EXPECT_EQ(json::parse(devices)["data"].size(), 2u);
}

TEST_F(McpCloudTools, DeployChecksComeFirstInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(start({{"ZAV_OFFLINE", "1"}}));
  // Each of these versions lacks exactly three numeric parts, and the check fires even offline, so
  // argument checks come before the offline refusal.
  for (const char* version : {"1.2", "v1.2.0", "1.2.0-rc1"})
    EXPECT_EQ(call("ota_deploy", deploy_args(version)),
              "ERROR: version must be 3-part semver like 1.2.0 (got '" + std::string(version) + "')");
  json folder = deploy_args();
  // A folder is not an image file, so bin_path naming the bench root is answered as no such file.
  folder["bin_path"] = cloud.bench.root().string();
  EXPECT_EQ(call("ota_deploy", folder), "ERROR: no such file: " + cloud.bench.root().string() +
                                            " — pass the `image` path returned by the `compile` tool");
  EXPECT_EQ(call("ota_deploy", deploy_args()), kOffline);
  // The four other cloud tools, called with no arguments, give the same offline text.
  for (const char* tool : {"ota_status", "ota_deployments", "ota_devices", "fleet_status"}) EXPECT_EQ(call(tool), kOffline);
  // Nothing reached the platform: the offline refusal comes before any request.
  EXPECT_EQ(cloud.platform.requests("/api/ota/deploy").size() + cloud.platform.requests("/api/ota/status").size() +
                cloud.platform.requests("/api/ota/devices").size(),
            0u);
}

TEST_F(McpCloudTools, SignInFailuresPointToTheSignInTools) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Each sign_in replaces fields of the stored sign-in; an empty server_url gives the no-server
  // text.
  cloud.sign_in({{"server_url", ""}});
  EXPECT_EQ(call("ota_devices"), "ERROR: no server configured — " + kHint);
  cloud.sign_in({{"access_token", nullptr}});
  EXPECT_EQ(call("fleet_status"), "ERROR: not authenticated — " + kHint);
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}), "ERROR: not authenticated — " + kHint);

  // With no refresh token an expired access token cannot be renewed, so the session ends and the
  // stored sign-in is cleared.
  cloud.sign_in({{"refresh_token", nullptr}});
  cloud.platform.expire_access_tokens();
  EXPECT_EQ(call("ota_deployments"), "ERROR: session expired — " + kHint);
  EXPECT_TRUE(signed_out());
}

// A listing nested a million levels deep once ended the whole server from
// the tool's thread; past the limit it is refused, and the server goes on.
TEST_F(McpCloudTools, NestedAnswersAreRefusedAndTheServerGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  // 65 levels is one past what the tool accepts; a million levels must be refused the same way,
  // and the next call still answers.
  for (size_t levels : {size_t{65}, size_t{1'000'000}}) {
    SCOPED_TRACE(levels);
    cloud.platform.answer_next("/api/ota/deployments", 200, std::string(levels, '[') + std::string(levels, ']'));
    EXPECT_EQ(call("ota_deployments"), "ERROR: platform returned a non-JSON response");
    EXPECT_EQ(json::parse(call("ota_devices"))["data"].size(), 2u);
  }
  // The object plus 63 nested arrays make 64 levels, which must still pass: the limit lies between
  // 64 and 65.
  const std::string at_limit = R"({"data":)" + std::string(63, '[') + "1" + std::string(63, ']') + R"(,"versions":[]})";
  cloud.platform.answer_next("/api/ota/deployments", 200, at_limit);
  // The accepted answer comes back re-serialized compact, equal to the parsed text's dump().
  EXPECT_EQ(call("ota_deployments"), json::parse(at_limit).dump());
}

TEST_F(McpCloudTools, PlatformFailures) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The platform's error field follows the status code in the text.
  cloud.platform.answer_next("/api/ota/status", 500, R"({"error":"db down"})");
  EXPECT_EQ(call("ota_status"), "ERROR: platform returned 500: db down");
  cloud.platform.answer_next("/api/ota/devices", 200, "{\"data\":");
  EXPECT_EQ(call("fleet_status"), "ERROR: platform returned a non-JSON response");
  EXPECT_EQ(call("ota_status", {{"deployment_id", "dep-9"}}), "ERROR: platform returned 404: deployment dep-9 not found");
  std::string empty = cloud.write_image("empty.bin", "");
  json args = deploy_args();
  args["bin_path"] = empty;
  // An empty image is refused by name.
  EXPECT_EQ(call("ota_deploy", args), "ERROR: " + empty + " is empty");
  // The platform sends the agent to sign in again; the stored pair is the platform's to revoke.
  cloud.platform.answer_next("/api/ota/deploy", 500, R"({"error":"token revoked — please run `zav auth login` again"})");
  EXPECT_EQ(call("ota_deploy", deploy_args()), "ERROR: platform returned 500: token revoked — " + kHint);
  // The revoked-token answer is a 500, not a 401, so the stored sign-in stays.
  EXPECT_FALSE(signed_out());

  // A free loopback port has nothing listening, so connecting fails.
  const std::string down = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  cloud.sign_in({{"server_url", down}});
  std::string unreachable = call("ota_devices");
  EXPECT_TRUE(unreachable.starts_with("ERROR: could not reach " + down + ": ")) << unreachable;
  // repair reports an unreachable server with its own fixed text.
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}), "ERROR: failed to reach diagnosis server");
}

TEST_F(McpCloudTools, ExpiredTokenIsRenewedForEveryTool) {
  ASSERT_NO_FATAL_FAILURE(start());
  cloud.platform.expire_access_tokens();
  std::string devices = call("ota_devices");
  EXPECT_EQ(json::parse(devices)["data"].size(), 2u) << devices;
  // One refresh renewed the token before the listing went through.
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);

  cloud.platform.expire_access_tokens();
  json repaired = json::parse(call("repair", {{"serial_output", kCrash}}));
  EXPECT_EQ(repaired["diagnosis"]["crash_class"], "null_pointer");
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 2);
  // The pair stored after the second renewal is the platform's live one.
  EXPECT_TRUE(cloud.platform.access_token_live(cloud.diagnosis()["access_token"]));
}

// The server and a command in a terminal meet one expired token together:
// one of them refreshes, the other uses the pair it stored.
TEST_F(McpCloudTools, ServerAndCommandShareOneRefresh) {
  ASSERT_NO_FATAL_FAILURE(start());
  cloud.platform.expire_access_tokens();
  // The 500 ms delay on refresh keeps the first refresh open while the other party meets the same
  // expired token.
  cloud.platform.delay("/api/auth/refresh", std::chrono::milliseconds(500));
  ProcessResult command;
  std::thread terminal([&] { command = cloud.run({"ota", "devices"}); });
  std::string devices = call("ota_devices");
  terminal.join();
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_TRUE(devices.starts_with("{\"data\":")) << devices;
  // Only one refresh reached the platform; the party that waited used the stored pair.
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);
  EXPECT_TRUE(cloud.platform.access_token_live(cloud.diagnosis()["access_token"]));
}

// A lock file that nobody can take says nothing about the session: each
// tool names the lock and why, and the sign-in stays. A refusal asks nothing
// of the platform, so a short limit on each call turns a tool that waits on
// the FIFO into a failure at once.
TEST_F(McpCloudTools, ARefreshLockThatCannotBeTakenKeepsTheSignIn) {
  // The lock sits beside the configuration file.
  const std::filesystem::path lock = cloud.bench.config_file().parent_path() / "refresh.lock";
  constexpr std::chrono::seconds kCallLimit{20};
  ASSERT_NO_FATAL_FAILURE(start({}, kCallLimit));
  cloud.platform.expire_access_tokens();
  // Each kind plants a different file that cannot be locked and gives the reason text the tools
  // must name.
  for (const auto& kind : unlockable_files()) {
    SCOPED_TRACE(kind.what);
    kind.plant(lock);
    const std::string text = "ERROR: could not lock " + lock.string() + ": " + kind.reason;
    for (const auto& [tool, arguments] : {std::pair<std::string, json>{"ota_deployments", json::object()},
                                          std::pair<std::string, json>{"repair", {{"serial_output", kCrash}}}}) {
      const std::string answer = call(tool, arguments);
      // call_text answers "<no answer>" when the call limit passes first, so a tool waiting on the
      // lock fails here instead of hanging.
      ASSERT_NE(answer, "<no answer>") << tool << " did not answer within " << kCallLimit.count() << " s";
      EXPECT_EQ(answer, text) << tool;
    }
    // Neither a refresh nor a change to the stored tokens happened despite the expired token.
    EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
    EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token);
    EXPECT_EQ(cloud.diagnosis()["refresh_token"], cloud.tokens.refresh_token);
    // Removed so the next kind plants its own file at the same path.
    std::filesystem::remove(lock);
  }
}

TEST_F(McpCloudTools, RepairAnswersTheDiagnosisInItsOwnOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Unlike the listings, the diagnosis keeps the platform's key order (crash_class, root_cause,
  // confidence, candidates) rather than sorted keys.
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}, {"build_id", "b1d"}, {"board", "esp32:esp32:esp32"}}),
            R"({"diagnosis":{"crash_class":"null_pointer","root_cause":"A null pointer was read in loop().\nCheck the )"
            R"(sensor handle before use.","confidence":0.87,"candidates":[{"crash_class":"use_after_free",)"
            R"("explanation":"a freed buffer was read"}]},"build_id_used":"b1d"})");
  // The request body keeps the arguments in the order serial_output, build_id, board, as
  // ordered_json dumps them.
  EXPECT_EQ(cloud.platform.requests("/repair")[0].body,
            nlohmann::ordered_json({{"serial_output", kCrash}, {"build_id", "b1d"}, {"board", "esp32:esp32:esp32"}}).dump());
  EXPECT_EQ(call("repair", {{"serial_output", "ERROR: x"}}),
            R"({"diagnosis":{"crash_class":"unknown","root_cause":"","confidence":0.1,"candidates":[]},"build_id_used":"unknown"})")
      << "the tool sends whatever text it is given";
}

// Only an HTTP 401 renews the token or ends the session.
TEST_F(McpCloudTools, RepairRefusalsAndFailures) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A 500 shows the status with its reason phrase and the raw body.
  cloud.platform.answer_next("/repair", 500, "assert failed at file.c:1401");
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}),
            "ERROR: server returned HTTP 500 Internal Server Error: assert failed at file.c:1401");
  // A 200 whose body is not the expected object is a parse failure.
  cloud.platform.answer_next("/repair", 200, "[]");
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}), "ERROR: failed to parse repair response");
  // Neither failure renewed the token or signed out.
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
  EXPECT_FALSE(signed_out());

  // The first 401 triggers one refresh and a retry; the retry meets the second 401 and answers
  // unauthorized.
  cloud.platform.answer_next("/repair", 401, "{}");
  cloud.platform.answer_next("/repair", 401, "{}");
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}), "ERROR: unauthorized (HTTP 401)");
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);
  EXPECT_FALSE(signed_out()) << "a refusal after the renewal keeps the new pair";

  // Without a refresh token a 401 cannot be renewed, so it ends the session.
  cloud.sign_in({{"refresh_token", nullptr}});
  cloud.platform.answer_next("/repair", 401, "{}");
  EXPECT_EQ(call("repair", {{"serial_output", kCrash}}), "ERROR: session expired — " + kHint);
  EXPECT_TRUE(signed_out());
}

TEST_F(McpCloudTools, FleetOfTenThousandDevices) {
  cloud.ota.add_devices(10000);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(call("ota_deploy", deploy_args()).find("ERROR"), std::string::npos);
  json fleet = json::parse(call("fleet_status"));
  // 10,000 added devices and the two from SetUp give 10,002; the test expects 10,001 jobs and the
  // last device's job to be an active download.
  ASSERT_EQ(fleet["devices"].size(), 10002u);
  ASSERT_EQ(fleet["jobs"].size(), 10001u);
  EXPECT_EQ(fleet["devices"][10001]["job"]["device_id"], "dev-09999");
  EXPECT_EQ(fleet["devices"][10001]["active_job"]["status"], "downloading");
}

// Platform answers near their limit, several at once: every call gets its
// answer whole, and once they are done the server gives back the memory they
// took rather than keeping its peak.
TEST_F(McpCloudTools, LargeAnswersAtOnceLeaveNoPeakBehind) {
  // In the plain build prlimit caps the server's data segment at 3 GiB (3 << 30 = 3,221,225,472
  // bytes); the sanitized build runs without the cap.
  const std::vector<std::string> limited =
      kSanitizedBuild ? std::vector<std::string>{}
                      : std::vector<std::string>{"/usr/bin/prlimit", "--data=" + std::to_string(size_t{3} << 30), "--"};
  auto env = cloud.bench.env;
  ASSERT_NO_FATAL_FAILURE(mcp.start(env, cloud.bench.root(), std::chrono::minutes(2), limited));
  constexpr size_t kCalls = 8;
  // Each queued answer carries 15 MiB, about 120 MiB for the eight calls.
  const std::string filler(15 * 1024 * 1024, 'A');
  for (size_t i = 0; i < kCalls; ++i)
    cloud.platform.answer_next("/api/ota/deployments", 200, R"({"data":[],"x":")" + filler + R"("})");
  // One session per call so the eight calls run at once on the same server.
  std::vector<std::unique_ptr<McpSession>> sessions(kCalls);
  for (auto& session : sessions) {
    session = std::make_unique<McpSession>();
    ASSERT_NO_FATAL_FAILURE(session->open(mcp.port(), std::chrono::minutes(2)));
  }
  // The baseline is taken after the sessions are open, so only the answers count.
  const long rss_before = status_kib(mcp.server().pid(), "VmRSS");
  ASSERT_GT(rss_before, 0);

  std::vector<std::string> texts(kCalls);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kCalls; ++i)
    callers.emplace_back([&, i] { texts[i] = sessions[i]->call_text("ota_deployments", json::object()); });
  for (auto& caller : callers) caller.join();
  for (const std::string& text : texts) {
    ASSERT_TRUE(json::accept(text)) << text.substr(0, 200);
    EXPECT_EQ(json::parse(text)["x"], filler);
  }
  const long peak = status_kib(mcp.server().pid(), "VmHWM");
  // The last answers are on their way out when the callers have them.
  long rss_after = status_kib(mcp.server().pid(), "VmRSS");
  // Waits up to 50 × 100 ms = 5 s for RSS to come back within 64 MiB of the baseline.
  for (int wait = 0; wait < 50 && rss_after - rss_before >= 64 * 1024; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss_after = status_kib(mcp.server().pid(), "VmRSS");
  }
  std::cout << "[ info ] RSS " << rss_before << " KiB before, peak " << peak << " KiB, " << rss_after
            << " KiB after\n";
  // Checked in the plain build only; the last call checks the server still answers afterwards.
  if (!kSanitizedBuild) EXPECT_LT(rss_after - rss_before, 64 * 1024) << "the server kept its peak of " << peak << " KiB";
  EXPECT_EQ(call("ota_devices").find("ERROR"), std::string::npos);
}

}  // namespace
}  // namespace zav::test
