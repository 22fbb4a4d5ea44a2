#pragma once
// The platform's OTA, fleet and repair services on a StandinPlatform, kept as
// the platform keeps them: enrolled devices with firmware versions and
// last-seen times, deployments whose jobs move on with every status poll
// (pending, downloading 25..100 %, verifying, committed) and a diagnosis
// service. All routes need a live access token.
//   GET  /api/ota/devices                 {"data": [device...]}
//   POST /api/ota/deploy?version&group&…  the image as the body -> {"deployment_id", "version", counts}
//   GET  /api/ota/status[?deployment_id]  {"ok", "deployment", "jobs"}: one step further on each poll
//   GET  /api/ota/deployments             {"data": [deployment...], "versions": [...]}
//   POST /repair  {"serial_output", "build_id"?, "board"?} -> {"diagnosis", "build_id_used"}

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/standin_platform.h"

namespace zav::test {

class StandinOta {
 public:
  struct Device {
    std::string id;
    std::string name;
    std::string device_type = "esp32";
    std::string group = "lab";
    std::string status = "online";
    std::string firmware_version = "1.0.0";
  };
  // What a deploy carried.
  struct Upload {
    std::string target;  // path and query as sent
    std::string image;
  };

  explicit StandinOta(StandinPlatform& platform);

  void add_device(const Device& device);
  // `count` online devices "dev-00000".. in group "lab", named "node-00000"..
  void add_devices(size_t count);
  std::vector<Upload> uploads() const;

 private:
  struct Job {
    std::string device_id;
    int step = 0;  // polls seen; the status follows from it
  };
  struct Deployment {
    std::string id;
    std::string version;
    std::string group;
    std::string created_at;
    std::vector<Job> jobs;
  };
  struct Enrolled {
    Device device;
    std::string last_seen;
  };

  void devices(httplib::Response& res);
  void deploy(const httplib::Request& req, httplib::Response& res);
  void status(const httplib::Request& req, httplib::Response& res);
  void deployments(httplib::Response& res);
  void repair(const httplib::Request& req, httplib::Response& res);
  nlohmann::json job_json(const Deployment& deployment, const Job& job) const;
  // The stand-in's clock: one second further on at every request.
  std::string tick();

  mutable std::mutex mutex_;
  std::vector<Enrolled> devices_;
  std::vector<Deployment> deployments_;
  std::vector<Upload> uploads_;
  long seconds_ = 0;
};

}  // namespace zav::test
