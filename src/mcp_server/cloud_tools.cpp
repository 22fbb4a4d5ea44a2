// The cloud tools: OTA deploy and status, the deployment and device lists, the
// fleet snapshot and crash repair. Each runs its platform work on a worker
// thread of its own and answers the platform's JSON compactly, or an "ERROR: "
// text that points the agent to the sign-in tools when the session is missing.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "config/config.h"
#include "mcp_server/cloud_tool_error.h"
#include "mcp_server/mcp_server.h"
#include "mcp_server/worker_thread.h"
#include "tools/fleet_status.h"
#include "tools/ota_client.h"
#include "tools/repair_request.h"
#include "tools/token_refresh.h"

namespace zav::mcp {
namespace {

constexpr const char* kOtaPanicked = "ERROR: ota thread panicked";
constexpr const char* kRepairPanicked = "ERROR: repair thread panicked";
constexpr const char* kOffline =
    "ERROR: zav is in offline mode — OTA and fleet status go through the platform. Unset ZAV_OFFLINE (or "
    "offline=false in ~/.zav/config.json), then authenticate.";

std::string answer_text(Result<nlohmann::json> answer) {
  if (!answer) return format_cloud_tool_error(answer.error().message());
  return dump_json(*answer);
}

// The offline check, then the work on its own thread.
template <class Call>
std::string run_ota_call(Call call) {
  if (is_offline()) return kOffline;
  return run_on_worker_thread([&] { return answer_text(call()); }, kOtaPanicked);
}

// The sign-in as the call found it; the renewal reads the stored refresh
// token itself, under the lock that keeps renewals one at a time.
struct RepairSignIn {
  std::string server;
  std::string access_token;
};

std::string repair_thread_body(const RepairSignIn& sign_in, const tools::RepairRequest& request) {
  auto first = tools::request_repair(sign_in.server, sign_in.access_token, request);
  if (first) return tools::repair_output_json(*first);
  if (!first.error().unauthorized) return "ERROR: " + first.error().error.message();
  // Without a refresh token the renewal fails and removes the stored pair.
  auto renewed = tools::renew_access_token(sign_in.server, sign_in.access_token);
  if (!renewed) return "ERROR: session expired — " + std::string(kSignInHint);
  auto second = tools::request_repair(sign_in.server, renewed->access_token, request);
  if (!second) return "ERROR: " + second.error().error.message();
  return tools::repair_output_json(*second);
}

}  // namespace

std::string McpServer::ota_deploy(OtaDeployParams params) {
  if (!tools::is_ota_version(params.version))
    return "ERROR: version must be 3-part semver like 1.2.0 (got '" + params.version + "')";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(params.bin_path, ec))
    return "ERROR: no such file: " + params.bin_path + " — pass the `image` path returned by the `compile` tool";
  tools::OtaDeployment deployment{params.bin_path, params.version,      params.group,         params.project,
                                  params.name,     params.device_types, params.max_in_flight, params.retries};
  return run_ota_call([&] { return tools::deploy_ota(deployment); });
}

std::string McpServer::ota_status(DeploymentIdParam params) {
  return run_ota_call([&] { return tools::fetch_ota_status(params.deployment_id); });
}

std::string McpServer::ota_deployments() {
  return run_ota_call([] { return tools::list_ota_deployments(); });
}

std::string McpServer::ota_devices() {
  return run_ota_call([] { return tools::list_ota_devices(); });
}

std::string McpServer::fleet_status(DeploymentIdParam params) {
  return run_ota_call([&] { return tools::fetch_fleet_status(params.deployment_id); });
}

std::string McpServer::repair(RepairParams params) {
  auto config = load_config();
  if (!config) return "ERROR: " + config.error().message();
  const DiagnosisConfig& d = config->diagnosis;
  if (!d.access_token) return "ERROR: not authenticated — " + std::string(kSignInHint);
  RepairSignIn sign_in{d.server_url, *d.access_token};
  tools::RepairRequest request{std::move(params.serial_output), std::move(params.build_id), std::move(params.board)};
  return run_on_worker_thread([&] { return repair_thread_body(sign_in, request); }, kRepairPanicked);
}

}  // namespace zav::mcp
