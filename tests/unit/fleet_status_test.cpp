/*
 * Checks join_fleet, which merges a devices answer with an OTA status answer into one snapshot in
 * which each device carries its latest job and its active job, next to the jobs and deployment as
 * they came. It also checks fetch_fleet_status, which asks the test platform for the devices first
 * and then for the deployment status, and stops at the first failing request.
 */
#include "tools/cloud/fleet_status.h"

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

// Has the shape join_fleet reads: device objects under "data", each with the given id.
json devices_answer(const json& ids) {
  json data = json::array();
  for (const json& id : ids) data.push_back({{"id", id}, {"name", "n"}});
  return {{"data", data}};
}

// tag tells which job a device got. A null last_updated leaves the field out instead of storing
// null.
json job(const json& device_id, const json& status, const json& last_updated, int tag) {
  json j = {{"device_id", device_id}, {"status", status}, {"tag", tag}};
  if (!last_updated.is_null()) j["last_updated"] = last_updated;
  return j;
}

TEST(FleetJoin, EachDeviceGetsItsLatestJob) {
  json jobs = json::array({
      job("a", "committed", "2026-01-01T00:00:02Z", 1),
      job("a", "committed", "2026-01-01T00:00:02Z", 2),  // a tie: the later one
      job("b", "downloading", "2026-01-01T00:00:09Z", 3),
      job("b", "failed", "2026-01-01T00:00:01Z", 4),     // older, though later in the list
      job("c", "verifying", nullptr, 5),
      job("c", "pending", "", 6),                         // "" is not smaller than a missing text
      job("d", "downloading", nullptr, 7),
      job("d", "failed", "2026", 8),
      job("", "downloading", "2099", 9),                  // ignored by the join
      job(42, "downloading", "2099", 10),                 // ignored by the join
  });
  json snapshot = join_fleet(devices_answer({"a", "b", "c", "d", "e"}), {{"jobs", jobs}, {"deployment", {{"id", "x"}}}});
  auto tag_of = [](const json& j) { return j.is_null() ? -1 : j["tag"].get<int>(); };
  const json& devices = snapshot["devices"];
  ASSERT_EQ(devices.size(), 5u);
  // Traced per device: a has a tie, so the later tag 2 wins; for b, tag 3 has the newer time
  // although 4 comes later in the list; for c, "" and a missing time rank the same, so the later
  // tag 6 wins; for d, "2026" beats a missing time; e has no job. The committed and failed jobs of
  // a and d give no active job.
  int expected_job[] = {2, 3, 6, 8, -1};
  int expected_active[] = {-1, 3, 6, -1, -1};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tag_of(devices[i]["job"]), expected_job[i]);
    EXPECT_EQ(tag_of(devices[i]["active_job"]), expected_active[i]);
  }
  EXPECT_EQ(snapshot["jobs"], jobs) << "every job stays in the list, unchanged";
  EXPECT_EQ(snapshot["deployment"], json({{"id", "x"}}));
  EXPECT_EQ(snapshot["ok"], true);
}

TEST(FleetJoin, MissingOrMalformedPartsCountAsEmpty) {
  // nlohmann's default json keeps object keys sorted, so the dump order is fixed.
  EXPECT_EQ(join_fleet(json::object(), json::object()).dump(), R"({"deployment":null,"devices":[],"jobs":[],"ok":true})");
  EXPECT_EQ(join_fleet({{"data", "x"}}, {{"jobs", 5}, {"deployment", nullptr}}).dump(),
            R"({"deployment":null,"devices":[],"jobs":[],"ok":true})");
  // A device that is not an object is left as it is; one without an id gets no job.
  json joined = join_fleet({{"data", {"raw", {{"name", "anon"}}, {{"id", 7}, {"job", "old"}}}}},
                           {{"jobs", json::array({job("", "pending", nullptr, 1)})}});
  EXPECT_EQ(joined["devices"].dump(),
            R"(["raw",{"active_job":null,"job":null,"name":"anon"},{"active_job":null,"id":7,"job":null}])");
}

class FleetFetchTest : public ::testing::Test {
 protected:
  // The environment is set before save_config and take_config_snapshot, so both use the temporary
  // state folder.
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", state.path().string());
    auto pair = platform.issue_tokens("ada@example.com");
    Config config = default_config();
    config.diagnosis.server_url = platform.base_url();
    config.diagnosis.access_token = pair.access_token;
    ASSERT_TRUE(save_config(config));
    session = platform_session(take_config_snapshot()).value();
  }
  test::TempDir state;
  test::ScopedEnv env;
  test::StandinPlatform platform;
  // Declared after platform, so platform already exists when ota is built from it.
  test::StandinOta ota{platform};
  PlatformSession session;
};

TEST_F(FleetFetchTest, DevicesThenTheStatusOfTheDeployment) {
  ota.add_devices(3);
  auto snapshot = fetch_fleet_status(session, std::string("dep-1"));
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(), "platform returned 404: deployment dep-1 not found");

  snapshot = fetch_fleet_status(session, std::nullopt);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ((*snapshot)["devices"].size(), 3u);
  EXPECT_TRUE((*snapshot)["deployment"].is_null());
  // Index 1 is the call without a deployment, which after the 404 for dep-1 sends no deployment in
  // its target.
  EXPECT_EQ(platform.requests("/api/ota/status")[1].target, "/api/ota/status");

  platform.answer_next("/api/ota/devices", 500, R"({"detail":"db down"})");
  snapshot = fetch_fleet_status(session, std::nullopt);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(), "platform returned 500: db down");
  // Two status requests were made, for dep-1 and for the call without a deployment; the third
  // fetch failed at the devices and sent none.
  EXPECT_EQ(platform.count("/api/ota/status"), 2) << "no status request after the devices failed";
}

}  // namespace
}  // namespace zav::tools
