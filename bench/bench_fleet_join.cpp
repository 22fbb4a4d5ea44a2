// The fleet snapshot (the two answers parsed, each device joined with its
// latest job) for 10,000 devices and the jobs of 1,000 deployments, beside a
// plain parse of the same answer texts, at a quarter, half and the full size:
// the cost per device stays flat as the fleet grows (the join is not quadratic).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/cloud/fleet_status.h"
#include "timing.h"

namespace {

using zav::bench::best_seconds;

using nlohmann::json;

constexpr size_t kJobsPerDeployment = 10;

std::string device_id(size_t i) { return "dev-" + std::to_string(100000 + i); }

// {"data": [...]} as GET /api/ota/devices answers it.
std::string devices_answer(size_t devices) {
  json data = json::array();
  for (size_t i = 0; i < devices; ++i)
    data.push_back({{"id", device_id(i)},
                    {"name", "node-" + std::to_string(i)},
                    {"device_type", i % 3 ? "esp32" : "esp32s3"},
                    {"status", i % 7 ? "online" : "offline"},
                    {"current_firmware_version", "1.0." + std::to_string(i % 5)},
                    {"last_seen", "2026-12-14T10:00:00Z"}});
  return json{{"data", std::move(data)}}.dump();
}

// {"deployment", "jobs"}: every deployment's jobs, spread over the fleet, so
// most devices hold several jobs of which the latest must win.
std::string status_answer(size_t devices, size_t deployments) {
  json jobs = json::array();
  static const char* kStatuses[] = {"pending", "downloading", "verifying", "committed", "rolled_back", "timed_out"};
  for (size_t d = 0; d < deployments; ++d)
    for (size_t j = 0; j < kJobsPerDeployment; ++j) {
      size_t device = (d * 7919 + j * 104729) % devices;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2026-12-%02zuT%02zu:%02zu:00Z", 1 + d % 28, d % 24, j % 60);
      jobs.push_back({{"device_id", device_id(device)},
                      {"status", kStatuses[(d + j) % 6]},
                      {"progress", (d * 13 + j) % 101},
                      {"target_version", "1.1." + std::to_string(d)},
                      {"last_updated", stamp}});
    }
  return json{{"deployment", {{"id", "dep-bench"}, {"version", "1.1.0"}}}, {"jobs", std::move(jobs)}}.dump();
}

}  // namespace

int main() {
  std::printf("%8s %12s %8s %12s %12s %8s %16s\n", "devices", "deployments", "jobs", "parse ms", "snapshot ms", "ratio",
              "snapshot us/dev");
  for (size_t scale : {4, 2, 1}) {
    size_t devices = 10000 / scale, deployments = 1000 / scale;
    std::string devices_text = devices_answer(devices);
    std::string status_text = status_answer(devices, deployments);
    size_t parsed_devices = 0;
    double parse = best_seconds(
        [&] {
          json d = json::parse(devices_text);
          json s = json::parse(status_text);
          parsed_devices = d["data"].size() + s["jobs"].size();
        },
        5);
    size_t joined = 0;
    double join = best_seconds(
        [&] {
          json snapshot = zav::tools::join_fleet(json::parse(devices_text), json::parse(status_text));
          joined = 0;
          for (const json& device : snapshot["devices"]) joined += device["job"].is_null() ? 0 : 1;
        },
        5);
    if (parsed_devices == 0 || joined == 0) {
      std::fprintf(stderr, "no device was joined with a job\n");
      return 1;
    }
    std::printf("%8zu %12zu %8zu %12.2f %12.2f %8.2f %16.3f\n", devices, deployments, deployments * kJobsPerDeployment,
                parse * 1000, join * 1000, parse > 0 ? join / parse : 0.0, join * 1e6 / static_cast<double>(devices));
  }
  return 0;
}
