/*
 * Builds the fleet snapshot. The jobs list is indexed by device id to each device's latest job,
 * then every device object gets that job and, when its status is pending, downloading or
 * verifying, the same job as its active one. The index holds string views and pointers into the
 * jobs array, so it must be gone before jobs moves into the result.
 */
#include "tools/cloud/fleet_status.h"

#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tools/cloud/ota_client.h"

namespace zav::tools {
namespace {

using nlohmann::json;

// Anything that is not an array under that name yields an empty array.
json take_list(json& answer, const char* name) {
  if (answer.is_object())
    if (auto found = answer.find(name); found != answer.end() && found->is_array()) return std::move(*found);
  return json::array();
}

// The view points into the object and is valid only while it lives unchanged; a missing or
// non-string member gives an empty view.
std::string_view text_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

bool is_running(const json& job) {
  std::string_view status = text_member(job, "status");
  return status == "pending" || status == "downloading" || status == "verifying";
}

// Each device id's latest job: the greatest `last_updated` text, a tie going
// to the job later in the list.
std::unordered_map<std::string_view, const json*> latest_jobs(const json& jobs) {
  std::unordered_map<std::string_view, const json*> latest;
  latest.reserve(jobs.size());
  for (const json& job : jobs) {
    if (!job.is_object()) continue;
    auto id = job.find("device_id");
    if (id == job.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    auto [held, fresh] = latest.try_emplace(id->get_ref<const std::string&>(), &job);
    // Times compare as text, and the >= lets a tie go to the later job; a job without last_updated
    // compares as empty and so loses to any dated one.
    if (!fresh && text_member(job, "last_updated") >= text_member(*held->second, "last_updated")) held->second = &job;
  }
  return latest;
}

}  // namespace

json join_fleet(json devices_answer, json status_answer) {
  json jobs = take_list(status_answer, "jobs");
  json devices = take_list(devices_answer, "data");
  {
    auto latest = latest_jobs(jobs);
    for (json& device : devices) {
      if (!device.is_object()) continue;
      // A device without a string id looks up an empty view, and empty ids were never indexed, so
      // it gets a null job.
      auto held = latest.find(text_member(device, "id"));
      // Copied, since jobs keeps its own entry for the snapshot's jobs list.
      json job = held == latest.end() ? json(nullptr) : *held->second;
      json active = is_running(job) ? job : json(nullptr);
      device["job"] = std::move(job);
      device["active_job"] = std::move(active);
    }
  }
  json deployment = nullptr;
  if (status_answer.is_object())
    if (auto found = status_answer.find("deployment"); found != status_answer.end()) deployment = std::move(*found);
  return json{{"ok", true}, {"devices", std::move(devices)}, {"deployment", std::move(deployment)},
              {"jobs", std::move(jobs)}};
}

Result<json> fetch_fleet_status(PlatformSession& session, const std::optional<std::string>& deployment_id) {
  // If the device list fails, the status is never asked for and that error is returned as it is.
  auto devices = list_ota_devices(session);
  if (!devices) return std::move(devices).error();
  auto status = fetch_ota_status(session, deployment_id);
  if (!status) return std::move(status).error();
  return join_fleet(std::move(*devices), std::move(*status));
}

}  // namespace zav::tools
