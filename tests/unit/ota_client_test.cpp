#include "tools/cloud/ota_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/scoped_env.h"
#include "support/standin_ota.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {

using nlohmann::json;
using Query = std::vector<std::pair<std::string, std::string>>;

// Only exactly three dot-separated runs of digits pass, and leading zeros are fine. Prefixes,
// suffixes, surrounding whitespace, a trailing newline, an empty run and fewer or more than three
// runs are all refused.
TEST(OtaVersion, ThreeRunsOfDecimalDigits) {
  for (const char* good : {"1.2.3", "10.0.0", "01.2.3", "\u0661.\u0662.\u0663"}) EXPECT_TRUE(is_ota_version(good)) << good;
  for (const char* bad : {"v1.2.3", "1.2", "1.2.3.4", "1.2.3-rc1", "1.2.3\n", "", "1..3", " 1.2.3", "1.2.x"})
    EXPECT_FALSE(is_ota_version(bad)) << bad;
}

// Version and group always lead. The optional fields follow in a fixed order and only when set.
// Device types are joined with commas without escaping, so two empty types still send ",", while
// an empty list sends nothing. Counts are sent whenever present, even zero or negative.
TEST(OtaDeployQuery, PairsInOrderAndOnlyWhenGiven) {
  struct Case {
    OtaDeployment deployment;
    Query query;
  } cases[] = {
      {{"fw.bin", "1.2.3", "lab"}, {{"version", "1.2.3"}, {"group", "lab"}}},
      {{"fw.bin", "1.2.3", "lab", "p-1", "nightly", std::vector<std::string>{"esp32", "esp32s3"}, 4, 2},
       {{"version", "1.2.3"},
        {"group", "lab"},
        {"project", "p-1"},
        {"name", "nightly"},
        {"device_types", "esp32,esp32s3"},
        {"max_in_flight", "4"},
        {"retries", "2"}}},
      // Empty texts and an empty list send nothing; zero and negative counts are sent.
      {{"fw.bin", "1.2.3", "lab", "", "", std::vector<std::string>{}, 0, -1},
       {{"version", "1.2.3"}, {"group", "lab"}, {"max_in_flight", "0"}, {"retries", "-1"}}},
      {{"fw.bin", "1.2.3", "lab", std::nullopt, std::nullopt, std::vector<std::string>{"", ""}},
       {{"version", "1.2.3"}, {"group", "lab"}, {"device_types", ","}}},
  };
  // Comparing whole vectors checks both the order of pairs and that unset fields are absent.
  for (const auto& c : cases) EXPECT_EQ(deploy_query(c.deployment), c.query);
}

class OtaClientTest : public ::testing::Test {
 protected:
  // The config directory is redirected before save_config, so the config written and read back
  // here lives under the temporary folder.
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", state.path().string());
    // The two lab devices differ in type and in online state. The deploy test's one delivered and
    // one skipped rest on this pair.
    ota.add_device({"dev-1", "bench-a", "esp32", "lab", "online", "1.0.0"});
    ota.add_device({"dev-2", "bench-b", "esp32s3", "lab", "offline", "1.0.0"});
    auto pair = platform.issue_tokens("ada@example.com");
    Config config = default_config();
    config.diagnosis.server_url = platform.base_url();
    config.diagnosis.access_token = pair.access_token;
    config.diagnosis.refresh_token = pair.refresh_token;
    ASSERT_TRUE(save_config(config));
    // value() throws if no session can be built, so a broken setup stops the test at once.
    session = platform_session(take_config_snapshot()).value();
  }

  // Writes the given bytes to a file in the temporary folder and returns its path, for use as a
  // deployment binary.
  std::string image(const std::string& name, const std::string& bytes) {
    auto path = state.path() / name;
    test::write_file(path, bytes);
    return path.string();
  }

  // Members are built in declaration order, so platform must come before ota, which is constructed
  // from it. The environment is restored before the folder is destroyed.
  test::TempDir state;
  test::ScopedEnv env;
  test::StandinPlatform platform;
  test::StandinOta ota{platform};
  PlatformSession session;
};

TEST_F(OtaClientTest, DeploySendsTheWholeImageWithItsQuery) {
  // The explicit length keeps the embedded NUL and the bytes after it. Without it, the string
  // would end at that NUL and the upload check would compare a shorter image.
  std::string bytes("\x7f" "ELF\0\x01\x02 firmware", 16);
  auto answer = deploy_ota(session, {image("fw.bin", bytes), "1.1.0", "lab", "p 1", std::nullopt,
                            std::vector<std::string>{"esp32", "esp32s3"}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["delivered"], 1);
  EXPECT_EQ((*answer)["skipped"], 1);
  auto uploads = ota.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].image, bytes);
  // The space in the project is sent as '+' and the comma joining the types as %2C. The unset name
  // adds no pair.
  EXPECT_EQ(uploads[0].target, "/api/ota/deploy?version=1.1.0&group=lab&project=p+1&device_types=esp32%2Cesp32s3");
  // The image goes out as a raw binary body, not as a form or JSON.
  EXPECT_EQ(platform.requests("/api/ota/deploy")[0].headers.find("Content-Type")->second, "application/octet-stream");
}

TEST_F(OtaClientTest, RefusalsBeforeAnythingIsSent) {
  std::string missing = (state.path() / "nope.bin").string();
  struct Case {
    OtaDeployment deployment;
    std::string message;
  } cases[] = {
      // The version is checked before the file is opened.
      {{missing, "1.2", "lab"}, "version must be 3-part semver (got '1.2')"},
      {{missing, "1.2.0", "lab"}, "could not read " + missing + ": No such file or directory (os error 2)"},
      {{state.path().string(), "1.2.0", "lab"},
       "could not read " + state.path().string() + ": Is a directory (os error 21)"},
      {{image("empty.bin", ""), "1.2.0", "lab"}, state.path().string() + "/empty.bin is empty"},
  };
  for (const auto& c : cases) {
    auto answer = deploy_ota(session, c.deployment);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.message);
  }
  // A zero count shows that version, readability and emptiness are all checked before any upload
  // starts.
  EXPECT_EQ(platform.count("/api/ota/deploy"), 0);
}

// A missing id and an empty id both produce a bare status target. Only a non-empty id adds the
// deployment_id pair.
TEST_F(OtaClientTest, StatusNamesTheDeploymentOnlyWhenGiven) {
  ASSERT_TRUE(deploy_ota(session, {image("fw.bin", "image"), "1.1.0", "lab"}));
  ASSERT_TRUE(fetch_ota_status(session, std::nullopt));
  ASSERT_TRUE(fetch_ota_status(session, std::string()));
  auto pinned = fetch_ota_status(session, std::string("dep-1-7c1e9a40"));
  ASSERT_TRUE(pinned) << pinned.error().message();
  auto sent = platform.requests("/api/ota/status");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/ota/status");
  EXPECT_EQ(sent[1].target, "/api/ota/status");
  EXPECT_EQ(sent[2].target, "/api/ota/status?deployment_id=dep-1-7c1e9a40");
  EXPECT_EQ((*pinned)["jobs"][0]["progress"], 75) << "the job moved on at every poll";

  // An error answer from the platform becomes an error whose message carries the status code and
  // the platform's text.
  auto unknown = fetch_ota_status(session, std::string("dep-9"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "platform returned 404: deployment dep-9 not found");
}

// The listing calls return the platform's JSON unchanged. After one deploy, the deployments
// listing names only its version.
TEST_F(OtaClientTest, ListingsAreThePlatformsAnswers) {
  ASSERT_TRUE(deploy_ota(session, {image("fw.bin", "image"), "1.1.0", "lab"}));
  auto devices = list_ota_devices(session);
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)["data"].size(), 2u);
  EXPECT_EQ((*devices)["data"][0]["current_firmware_version"], "1.0.0");
  auto deployments = list_ota_deployments(session);
  ASSERT_TRUE(deployments);
  EXPECT_EQ((*deployments)["versions"], json::array({"1.1.0"}));
  EXPECT_EQ(platform.requests("/api/ota/deployments")[0].target, "/api/ota/deployments");
}

}  // namespace
}  // namespace zav::tools
