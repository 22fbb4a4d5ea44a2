/*
 * Imitates an OTA service on a StandinPlatform: listing devices, deploying an uploaded image to a
 * group, polling status, listing deployments, and a canned crash repair. Enrolled devices,
 * recorded uploads, deployments and a seconds counter are guarded by one mutex shared by the
 * handlers and the test-side calls. Each status poll advances every job of the chosen deployment
 * one step, and a job that reaches committed sets its device's firmware version, so a later deploy
 * of that version to the group skips the device.
 */
#include "support/standin_ota.h"

#include <cstdio>
#include <cstdlib>

namespace zav::test {
namespace {

using nlohmann::json;

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Three dotted numbers, compared as numbers.
std::vector<long> version_parts(const std::string& version) {
  std::vector<long> parts;
  size_t at = 0;
  // Splits at every dot, non-numbers parse as 0, and the vectors compare element by element, so
  // "1.10.2" gives {1, 10, 2} and ranks above 1.9.9; a trailing dot still yields a 0 part, as "1."
  // gives {1, 0}.
  while (at <= version.size()) {
    size_t dot = version.find('.', at);
    parts.push_back(std::strtol(version.substr(at, dot - at).c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts;
}

// Poll count to job status: 0 is pending, 1 to 4 downloading, 5 verifying, 6 and on committed.
const char* job_status(int step) {
  if (step <= 0) return "pending";
  if (step <= 4) return "downloading";
  if (step == 5) return "verifying";
  return "committed";
}

}  // namespace

StandinOta::StandinOta(StandinPlatform& platform) {
  platform.route("GET", "/api/ota/devices", [this](auto&, auto& res, auto&) { devices(res); });
  platform.route("POST", "/api/ota/deploy", [this](auto& req, auto& res, auto&) { deploy(req, res); });
  platform.route("GET", "/api/ota/status", [this](auto& req, auto& res, auto&) { status(req, res); });
  platform.route("GET", "/api/ota/deployments", [this](auto&, auto& res, auto&) { deployments(res); });
  platform.route("POST", "/repair", [this](auto& req, auto& res, auto&) { repair(req, res); });
}

void StandinOta::add_device(const Device& device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(Enrolled{device, tick()});
}

void StandinOta::add_devices(size_t count) {
  std::lock_guard lock(mutex_);
  // One timestamp for the whole batch, and ids zero-padded to five digits, as dev-00007 and
  // node-00007.
  std::string seen = tick();
  for (size_t i = 0; i < count; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%05zu", i);
    devices_.push_back(Enrolled{Device{std::string("dev-") + number, std::string("node-") + number}, seen});
  }
}

std::vector<StandinOta::Upload> StandinOta::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::string StandinOta::tick() {
  long s = seconds_++;
  char text[32];
  // Each call uses up one second of the counter and prints it as minutes and seconds within a
  // fixed hour; 75 gives 01:15, and the minutes wrap after 3600 calls.
  std::snprintf(text, sizeof text, "2026-12-14T10:%02ld:%02ldZ", (s / 60) % 60, s % 60);
  return text;
}

void StandinOta::devices(httplib::Response& res) {
  std::lock_guard lock(mutex_);
  json data = json::array();
  for (const Enrolled& e : devices_)
    data.push_back({{"id", e.device.id},
                    {"name", e.device.name},
                    {"device_type", e.device.device_type},
                    {"group", e.device.group},
                    {"status", e.device.status},
                    {"current_firmware_version", e.device.firmware_version},
                    {"last_seen", e.last_seen}});
  answer(res, 200, {{"data", std::move(data)}});
}

void StandinOta::deploy(const httplib::Request& req, httplib::Response& res) {
  std::string version = req.get_param_value("version");
  std::string group = req.get_param_value("group");
  if (version.empty() || group.empty()) return answer(res, 400, {{"error", "version and group are required"}});
  if (req.body.empty()) return answer(res, 400, {{"error", "empty firmware image"}});
  std::lock_guard lock(mutex_);
  // Recorded before devices are matched, so a deploy answered 404 still shows in uploads().
  uploads_.push_back(Upload{req.target, req.body});
  // Ids count accepted deployments from 1 with a fixed suffix; a 404 adds no deployment and so
  // uses up no number.
  Deployment deployment{"dep-" + std::to_string(deployments_.size() + 1) + "-7c1e9a40", version, group, tick(), {}};
  int delivered = 0, skipped = 0;
  for (const Enrolled& e : devices_) {
    if (e.device.group != group) continue;
    // Devices refuse a downgrade or the version they run.
    if (version_parts(version) <= version_parts(e.device.firmware_version) || e.device.status == "offline") {
      ++skipped;
      continue;
    }
    ++delivered;
    deployment.jobs.push_back(Job{e.device.id, 0});
  }
  // 404 only when the group has no devices at all; a group whose devices were all skipped still
  // gets a deployment with no jobs.
  if (delivered + skipped == 0) return answer(res, 404, {{"detail", "no devices in group " + group}});
  json body = {{"deployment_id", deployment.id}, {"version", version}, {"delivered", delivered},
               {"failed", 0},                     {"skipped", skipped}};
  // A zero max_in_flight still records the deployment and its jobs; only the answer gains
  // start_error.
  if (req.has_param("max_in_flight") && req.get_param_value("max_in_flight") == "0")
    body["start_error"] = "max_in_flight is 0: rollout paused";
  deployments_.push_back(std::move(deployment));
  answer(res, 200, body);
}

json StandinOta::job_json(const Deployment& deployment, const Job& job) const {
  // Step 1 gives 25, 2 gives 50, 3 gives 75, and 4 or more give 100, while the status stays
  // downloading until step 5.
  int progress = job.step <= 0 ? 0 : job.step >= 4 ? 100 : job.step * 25;
  return {{"device_id", job.device_id}, {"status", job_status(job.step)}, {"progress", progress},
          {"target_version", deployment.version}, {"last_updated", "2026-12-14T11:00:" +
                                                                       std::string(job.step < 10 ? "0" : "") +
                                                                       std::to_string(job.step) + "Z"}};
}

void StandinOta::status(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string wanted = req.get_param_value("deployment_id");
  Deployment* found = nullptr;
  for (Deployment& d : deployments_)
    if (wanted.empty() || d.id == wanted) found = &d;
  if (!found && !wanted.empty()) return answer(res, 404, {{"error", "deployment " + wanted + " not found"}});
  // Reached only with no id and no deployments yet: an empty answer rather than a 404.
  if (!found) return answer(res, 200, {{"ok", true}, {"deployment", nullptr}, {"jobs", json::array()}});
  json jobs = json::array();
  for (Job& job : found->jobs) {
    // Reading status changes state: each poll moves every job one step, so a job is committed on
    // its sixth poll.
    ++job.step;
    // Compared as std::string, because job_status returns a const char* that == would compare by
    // address.
    if (job_status(job.step) == std::string("committed"))
      for (Enrolled& e : devices_)
        if (e.device.id == job.device_id) e.device.firmware_version = found->version;
    jobs.push_back(job_json(*found, job));
  }
  json deployment = {{"id", found->id}, {"version", found->version}, {"group", found->group},
                     {"created_at", found->created_at}};
  answer(res, 200, {{"ok", true}, {"deployment", std::move(deployment)}, {"jobs", std::move(jobs)}});
}

void StandinOta::deployments(httplib::Response& res) {
  std::lock_guard lock(mutex_);
  json data = json::array();
  json versions = json::array();
  // Newest first; versions follows the same order and keeps duplicates.
  for (auto d = deployments_.rbegin(); d != deployments_.rend(); ++d) {
    data.push_back({{"id", d->id}, {"version", d->version}, {"group", d->group}, {"created_at", d->created_at},
                    {"devices", d->jobs.size()}});
    versions.push_back(d->version);
  }
  answer(res, 200, {{"data", std::move(data)}, {"versions", std::move(versions)}});
}

void StandinOta::repair(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body["serial_output"].is_string())
    return answer(res, 400, {{"error", "serial_output is required"}});
  std::string text = body["serial_output"];
  // When build_id is present, get<std::string> throws unless it is a string.
  std::string build = body.contains("build_id") ? body["build_id"].get<std::string>() : "unknown";
  // Serial output containing LoadProhibited gets the canned null-pointer diagnosis with one
  // alternative; anything else gets an unknown class with low confidence.
  if (text.find("LoadProhibited") != std::string::npos)
    return answer(res, 200,
                  {{"diagnosis",
                    {{"crash_class", "null_pointer"},
                     {"root_cause", "A null pointer was read in loop().\nCheck the sensor handle before use."},
                     {"confidence", 0.87},
                     {"candidates", {{{"crash_class", "use_after_free"}, {"explanation", "a freed buffer was read"}}}}}},
                   {"build_id_used", build},
                   {"request_id", "rq-1"}});
  answer(res, 200,
         {{"build_id_used", build},
          {"diagnosis", {{"crash_class", "unknown"}, {"root_cause", ""}, {"confidence", 0.1}}}});
}

}  // namespace zav::test
