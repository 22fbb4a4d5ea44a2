// The cloud tools: OTA deploy and status, the deployment and device lists, the
// fleet snapshot and crash repair. Each runs its platform work on a worker
// thread of its own and answers the platform's JSON compactly, or an "ERROR: "
// text that points the agent to the sign-in tools when the session is missing.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/cloud_tool_error.h"
#include "mcp_server/catalogue/tool_catalogue.h"
#include "mcp_server/catalogue/tool_context.h"
#include "mcp_server/catalogue/tool_params.h"
#include "mcp_server/protocol/worker_thread.h"
#include "tools/cloud/fleet_status.h"
#include "tools/cloud/ota_client.h"
#include "tools/cloud/repair_request.h"
#include "tools/cloud/token_refresh.h"

namespace zav::mcp {
namespace {

// The fallback text handed to run_on_worker_thread with every OTA, deployment, device and fleet
// call; the repair tool hands over its own text instead.
constexpr const char* kOtaPanicked = "ERROR: ota thread panicked";
constexpr const char* kRepairPanicked = "ERROR: repair thread panicked";
// The answer run_ota_call gives whenever platform_session yields no session, before any thread is
// started or any request is sent.
constexpr const char* kOffline =
    "ERROR: zav is in offline mode — OTA and fleet status go through the platform. Unset ZAV_OFFLINE (or "
    "offline=false in ~/.zav/config.json), then authenticate.";

// A failed result goes through format_cloud_tool_error, so an unauthenticated error, or one that
// says "run `zav auth login`", points the agent to the authenticate tool. A successful result is
// dumped as compact JSON.
std::string answer_text(Result<nlohmann::json> answer) {
  if (!answer) return format_cloud_tool_error(answer.error());
  return dump_json(*answer);
}

// The session of the call's snapshot (refused in offline mode), then the work
// on its own thread.
template <class Call>
std::string run_ota_call(const ConfigSnapshot& snapshot, Call call) {
  // The session comes from the call's config snapshot. An empty result stops here, so no tool that
  // goes through this function reaches the platform without one.
  auto session = tools::platform_session(snapshot);
  if (!session) return kOffline;
  // The lambda captures `session` and `call` by reference, so the worker's work has to finish
  // before this function returns.
  return run_on_worker_thread([&] { return answer_text(call(*session)); }, kOtaPanicked);
}

// The sign-in as the call found it.
struct RepairSignIn {
  // The diagnosis server URL, copied from the config at the time of the call.
  std::string server;
  tools::SessionTokens tokens;
};

// A failure to store or remove the pair is not reported here.
std::string repair_thread_body(const RepairSignIn& sign_in, const tools::RepairRequest& request) {
  // The first attempt uses the stored access token as it is.
  auto first = tools::request_repair(sign_in.server, sign_in.tokens.access_token, request);
  if (first) return tools::repair_output_json(*first);
  // Only an unauthenticated failure leads to a renewal. Any other failure is reported with its own
  // message, without the sign-in hint.
  if (first.error().kind() != ErrorKind::unauthenticated) return "ERROR: " + first.error().message();
  // Renews with the refresh token. Whether the new pair is stored or not, the renewed access token
  // is used for the retry below.
  auto renewed = tools::renew_session(sign_in.server, sign_in.tokens);
  if (!renewed) {
    // When the refresh lock could not be taken, its own error is reported. Any other renewal
    // failure means the user has to sign in again.
    if (auto* locked = std::get_if<tools::RefreshLockNotTaken>(&renewed.error()))
      return "ERROR: " + locked->error.message();
    return sign_in_needed_text("session expired");
  }
  // The second and last attempt. A failure here of any kind, unauthenticated included, is reported
  // as plain "ERROR: " text, so one call sends at most two repair requests.
  auto second = tools::request_repair(sign_in.server, renewed->access_token, request);
  if (!second) return "ERROR: " + second.error().message();
  return tools::repair_output_json(*second);
}


std::string ota_deploy(const ToolContext& context, tools::OtaDeployment params) {
  // The version is checked before the file and before any session is opened, so a malformed
  // version never reaches the platform.
  if (!tools::is_ota_version(params.version))
    return "ERROR: version must be 3-part semver like 1.2.0 (got '" + params.version + "')";
  // The error_code overload makes an unreadable or missing path yield false instead of throwing;
  // both cases get the same "no such file" answer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(params.image_path, ec))
    return "ERROR: no such file: " + params.image_path + " — pass the `image` path returned by the `compile` tool";
  return run_ota_call(context.snapshot,
                      [&](tools::PlatformSession& session) { return tools::deploy_ota(session, params); });
}

// ota_status, ota_deployments, ota_devices and fleet_status differ only in which platform call
// they hand to run_ota_call; they get the same offline refusal and the same error formatting.
std::string ota_status(const ToolContext& context, DeploymentIdParam params) {
  return run_ota_call(context.snapshot, [&](tools::PlatformSession& session) {
    return tools::fetch_ota_status(session, params.deployment_id);
  });
}

std::string ota_deployments(const ToolContext& context) {
  return run_ota_call(context.snapshot,
                      [](tools::PlatformSession& session) { return tools::list_ota_deployments(session); });
}

std::string ota_devices(const ToolContext& context) {
  return run_ota_call(context.snapshot,
                      [](tools::PlatformSession& session) { return tools::list_ota_devices(session); });
}

std::string fleet_status(const ToolContext& context, DeploymentIdParam params) {
  return run_ota_call(context.snapshot, [&](tools::PlatformSession& session) {
    return tools::fetch_fleet_status(session, params.deployment_id);
  });
}

std::string repair(const ToolContext& context, RepairParams params) {
  // A config that failed to load is reported with its own message before the sign-in is checked.
  if (context.snapshot.load_error) return "ERROR: " + context.snapshot.load_error->message();
  const DiagnosisConfig& d = context.snapshot.config.diagnosis;
  // Repair reads its tokens from the diagnosis config and does not go through run_ota_call, so the
  // offline setting does not refuse it here. A missing access token answers with the sign-in hint
  // without contacting the server.
  if (!d.access_token) return sign_in_needed_text("not authenticated");
  // The refresh token is copied as the config holds it; renew_session receives it through `tokens`
  // only if the first request is unauthenticated.
  RepairSignIn sign_in{d.server_url, tools::SessionTokens{*d.access_token, d.refresh_token}};
  tools::RepairRequest request{std::move(params.serial_output), std::move(params.build_id), std::move(params.board)};
  // The sign-in and the request are captured by reference, so the worker has to finish before this
  // function returns.
  return run_on_worker_thread([&] { return repair_thread_body(sign_in, request); }, kRepairPanicked);
}

}  // namespace

// Six tools, in the order the catalogue lists them.
std::vector<ToolRow> cloud_tools() {
  return {
      tool<RepairParams, repair>("repair",
          "Send serial/crash output to the zav diagnosis server and return a structured diagnosis as JSON. "
          "Requires prior authentication — run `zav auth login` from the terminal if not yet logged in."),
      tool<tools::OtaDeployment, ota_deploy>("ota_deploy",
          "Ship a compiled firmware .bin to a field device group over-the-air via the zav platform (staged, "
          "signed rollout). bin_path should be the `image` path returned by the `compile` tool — compile first, "
          "then deploy. version must be 3-part semver (e.g. 1.2.0) and greater than the fleet's current version "
          "(devices refuse downgrades). Requires platform login — on a not-authenticated error, call "
          "`authenticate`. Returns JSON {deployment_id, version, delivered, failed, skipped}; track progress "
          "with `ota_status` or `fleet_status`."),
      tool<DeploymentIdParam, ota_status>("ota_status",
          "Per-device progress of one OTA deployment (the project's latest if deployment_id is omitted). Returns "
          "JSON {ok, deployment, jobs}; each job has device_id, status "
          "(pending|downloading|verifying|committed|rolled_back|timed_out) and progress 0-100. Requires platform "
          "login."),
      tool<ota_deployments>("ota_deployments",
          "Recent OTA deployments + deployable firmware versions for your project. Requires platform "
          "login."),
      tool<ota_devices>("ota_devices",
          "Enrolled FIELD devices with online/offline status, current firmware version, and OTA "
          "enrollment state. Requires platform login. (For USB-attached bench boards use "
          "`list_devices` instead.)"),
      tool<DeploymentIdParam, fleet_status>("fleet_status",
          "One-shot fleet snapshot: enrolled devices merged with the latest (or given) OTA deployment's "
          "per-device jobs — JSON {ok, devices:[{..., job, active_job}], deployment, jobs}. Requires platform "
          "login. For a live-updating view the user can run `zav fleet --watch` in a terminal."),
  };
}

}  // namespace zav::mcp
