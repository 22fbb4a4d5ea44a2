/*
 * Checks render_fleet_view, which turns a fleet snapshot and a frame (host, refresh time, watch
 * flag, interval, colors) into text: a title line, a deployment line, then a table of devices with
 * aligned columns, or a message when the fleet is empty. The helpers render a small snapshot and
 * cut out one line or one cell, so each rule can be checked on its own. Missing or wrong-typed
 * fields fall back to "?", "unknown" or "—" instead of failing.
 */
#include "commands/fleet_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

namespace zav {
namespace {

using nlohmann::json;

// Each device takes a different fallback. dev-2 has an empty name, so its id is shown, and its
// firmware comes from firmware_version. The third device's unknown status "flaky" gets a "?"
// marker. dev-4 has no status and is shown as unknown.
json sample_snapshot() {
  json downloading = {{"device_id", "dev-1"}, {"status", "downloading"}, {"progress", 50}, {"target_version", "1.1.0"}};
  return {{"ok", true},
          {"deployment", {{"id", "0123456789abcdef"}, {"version", "1.1.0"}}},
          {"jobs", json::array({downloading, {{"status", "committed"}}, {{"status", "downloading"}}})},
          {"devices", json::array({
                          {{"id", "dev-1"}, {"name", "bench-a"}, {"device_type", "esp32"}, {"status", "online"},
                           {"current_firmware_version", "1.0.0"}, {"job", downloading}, {"active_job", downloading}},
                          {{"id", "dev-2"}, {"name", ""}, {"status", "offline"}, {"firmware_version", "0.9.0"},
                           {"job", {{"status", "committed"}}}, {"active_job", nullptr}},
                          {{"name", "水槽"}, {"device_type", "esp32s3"}, {"status", "flaky"}, {"job", nullptr}},
                          {{"id", "dev-4"}, {"job", {{"status", "rolled_back"}}}},
                      })}};
}

// Host, refresh time, watch flag, interval in seconds, colors.
FleetViewFrame frame(bool watch = false, double interval = 3.0, bool colors = false) {
  return FleetViewFrame{"platform.example.com/", "12:34:56", watch, interval, colors};
}

TEST(FleetView, TitleDeploymentAndTable) {
  EXPECT_EQ(render_fleet_view(sample_snapshot(), frame()),
            " zav fleet — platform.example.com/   refreshed 12:34:56\n"
            "deployment 01234567…  v1.1.0   1 committed  2 downloading\n"
            "           name     type     firmware       ota\n"
            "● online   bench-a  esp32    1.0.0 → 1.1.0  ████████░░░░░░░░ 50% downloading\n"
            "○ offline  dev-2    ?        0.9.0          committed ✓\n"
            "? flaky    水槽     esp32s3  ?              —\n"
            "○ unknown  dev-4    ?        ?              rolled back ✗");
}

TEST(FleetView, StylesDoNotCountInTheWidths) {
  std::string styled = render_fleet_view(sample_snapshot(), frame(false, 3.0, true));
  EXPECT_NE(styled.find("\x1b[32m● online\x1b[0m"), std::string::npos) << styled;
  EXPECT_NE(styled.find("\x1b[35m01234567…\x1b[0m"), std::string::npos) << styled;
  // Once the escape codes are stripped the text must match the plain render exactly, so padding is
  // worked out from visible width, not from bytes.
  std::string plain = std::regex_replace(styled, std::regex("\x1b\\[[0-9]+m"), "");
  EXPECT_EQ(plain, render_fleet_view(sample_snapshot(), frame()));
}

TEST(FleetView, WatchModeShowsTheInterval) {
  struct Case {
    double interval;
    const char* shown;
  } cases[] = {{3.0, "(3s)"}, {2.5, "(2.5s)"}, {0.1, "(0.1s)"}, {10, "(10s)"}};
  for (const auto& c : cases) {
    std::string view = render_fleet_view(sample_snapshot(), frame(true, c.interval));
    std::string title = view.substr(0, view.find('\n'));
    EXPECT_EQ(title, std::string(" zav fleet — platform.example.com/   refreshed 12:34:56   ") + c.shown);
  }
}

TEST(FleetView, EmptyFleetAndNoDeployment) {
  json snapshot = {{"ok", true}, {"deployment", nullptr}, {"jobs", json::array()}, {"devices", json::array()}};
  EXPECT_EQ(render_fleet_view(snapshot, frame()),
            " zav fleet — platform.example.com/   refreshed 12:34:56\n"
            "no deployments yet — ship one with `zav ota deploy` (or the ota_deploy MCP tool)\n"
            "\n"
            "No devices enrolled in your project yet.\n"
            "Enroll a batch with `zav provision batch` or from the dashboard.");
}

// Returns the second line of the view, the deployment line.
std::string deployment_line(const json& deployment, const json& jobs) {
  json snapshot = {{"deployment", deployment}, {"jobs", jobs}, {"devices", json::array()}};
  std::string view = render_fleet_view(snapshot, frame());
  size_t start = view.find('\n') + 1;
  return view.substr(start, view.find('\n', start) - start);
}

TEST(FleetView, DeploymentLine) {
  struct Case {
    json deployment;
    json jobs;
    std::string line;
  } cases[] = {
      {{{"id", "123456789"}, {"version", "2.0.0"}}, json::array(), "deployment 123456789  v2.0.0   no jobs"},
      {{{"id", "1234567890"}}, json::array(), "deployment 12345678…  v?   no jobs"},
      {{{"deployment_id", "d-1"}, {"target_version", "3.0.0"}}, json::array({{{"status", ""}}, json::object()}),
       "deployment d-1  v3.0.0   2 unknown"},
      {{{"id", 5}, {"version", ""}}, json::array({{{"status", "b"}}, {{"status", "a"}}, {{"status", "b"}}}),
       "deployment ?  v?   1 a  2 b"},
  };
  // An id of 9 characters is shown whole, and one of 10 is cut to 8 plus "…". A non-string id or
  // an empty version shows as "?". Jobs are counted per status in name order, and an empty or
  // missing status is counted as unknown.
  for (const auto& c : cases) EXPECT_EQ(deployment_line(c.deployment, c.jobs), c.line);
}

std::string ota_cell(const json& job) {
  json snapshot = {{"deployment", nullptr}, {"devices", json::array({{{"name", "n"}, {"job", job}}})}};
  std::string view = render_fleet_view(snapshot, frame());
  std::string row = view.substr(view.rfind('\n') + 1);
  // A device with only a name still fills the columns out to the header widths, so the ota cell
  // starts at a fixed place.
  const std::string columns_before = "○ unknown  n     ?     ?         ";
  EXPECT_TRUE(row.starts_with(columns_before)) << row;
  return row.substr(columns_before.size());
}

TEST(FleetView, OtaProgressBar) {
  struct Case {
    json job;
    std::string cell;
  } cases[] = {
      {{{"status", "downloading"}, {"progress", 50}}, "████████░░░░░░░░ 50% downloading"},
      {{{"status", "downloading"}, {"progress", 99}}, "███████████████░ 99% downloading"},
      {{{"status", "verifying"}, {"progress", 150}}, "████████████████ 150% verifying"},
      {{{"status", "pending"}, {"progress", -5}}, "░░░░░░░░░░░░░░░░ -5% pending"},
      {{{"progress", 2.5}}, "░░░░░░░░░░░░░░░░ 0% unknown"},
      {json::object(), "░░░░░░░░░░░░░░░░ 0% unknown"},
      {{{"status", "timed_out"}}, "timed out"},
  };
  // The bar has 16 cells: 50% fills 8, 99% fills 15, 150% fills all 16 but still prints 150%, and
  // -5% fills none. A non-integer progress shows 0%. A status without progress, such as timed_out,
  // prints only its words, with the underscore turned into a blank.
  for (const auto& c : cases) EXPECT_EQ(ota_cell(c.job), c.cell) << c.job;
}

}  // namespace
}  // namespace zav
