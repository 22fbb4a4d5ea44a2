#pragma once
// The OTA client: ships a firmware image to a device group through the
// platform and reads back deployments, their per-device jobs and the enrolled
// devices. Every request goes through the platform request core in the
// session of the call; the answers
// are the platform's JSON, passed on whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "tools/cloud/platform_request.h"

namespace zav::tools {

// What `ota deploy` and the `ota_deploy` tool ask for.
struct OtaDeployment {
  std::string image_path;
  std::string version;
  std::string group;
  std::optional<std::string> project = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<std::vector<std::string>> device_types = std::nullopt;
  std::optional<int64_t> max_in_flight = std::nullopt;
  std::optional<int64_t> retries = std::nullopt;
};

// Three runs of decimal digits (any script's) joined by single dots, nothing
// before or after: "1.2.3", "01.2.3"; not "v1.2.3", "1.2", "1.2.3-rc1".
bool is_ota_version(std::string_view version);

// The deploy request's query pairs, in the order the platform reads them.
std::vector<std::pair<std::string, std::string>> deploy_query(const OtaDeployment& deployment);

// Checks the version, reads the whole image (an unreadable or empty image is
// an error before anything is sent), then POSTs it to "/api/ota/deploy".
Result<nlohmann::json> deploy_ota(PlatformSession& session, const OtaDeployment& deployment);

// GET "/api/ota/status", for one deployment or (none or empty) the latest.
Result<nlohmann::json> fetch_ota_status(PlatformSession& session, const std::optional<std::string>& deployment_id);

// GET "/api/ota/devices" and GET "/api/ota/deployments".
Result<nlohmann::json> list_ota_devices(PlatformSession& session);
Result<nlohmann::json> list_ota_deployments(PlatformSession& session);

}  // namespace zav::tools
