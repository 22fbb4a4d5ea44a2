#pragma once
// The fleet snapshot: the platform's device list joined with the jobs of one
// deployment, each device carrying its latest job and, while that job runs,
// the same job as its active one. One pass over the jobs and one over the
// devices: a fleet of many thousands joins in linear time.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "tools/cloud/platform_request.h"

namespace zav::tools {

// {ok: true, devices, deployment, jobs} from a devices answer ({data: [...]})
// and a status answer ({deployment, jobs: [...]}); missing or malformed parts
// count as empty (null for the deployment). The answers are taken over: their
// lists move into the snapshot instead of being copied.
nlohmann::json join_fleet(nlohmann::json devices_answer, nlohmann::json status_answer);

// Devices, then the status of the deployment (none or empty: the latest), joined.
Result<nlohmann::json> fetch_fleet_status(PlatformSession& session, const std::optional<std::string>& deployment_id);

}  // namespace zav::tools
