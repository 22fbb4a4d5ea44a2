// `ota deploy`, `ota status`, `ota list` and `ota devices`: the OTA client on
// the command line. The deploy prints its own summary lines; the other three
// print the platform's answer whole, as indented JSON.
#include "commands/ota.h"

#include <cstdint>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "commands/platform_text.h"
#include "commands/sign_in_words.h"
#include "config/config_snapshot.h"
#include "tools/cloud/ota_client.h"
#include "tools/cloud/platform_request.h"

namespace zav {
namespace {

using nlohmann::json;

constexpr const char* kOffline =
    "zav is in offline mode — OTA ships through the platform. Run `zav auth login` (or unset ZAV_OFFLINE) first.";

// The platform session of the command's snapshot, refused in offline mode.
Result<tools::PlatformSession> online_session() {
  auto session = tools::platform_session(take_config_snapshot());
  if (!session) return Error(ErrorKind::offline, kOffline);
  return session;
}

// A member's value in a message: "None" when absent or null, a string bare,
// anything else as compact JSON; control characters shown either way.
std::string json_value_text(const json& object, const char* name) {
  auto found = object.is_object() ? object.find(name) : object.end();
  if (found == object.end() || found->is_null()) return "None";
  return visible_controls(found->is_string() ? found->get_ref<const std::string&>() : dump_json(*found));
}

// A failed request as the command reports it.
Error request_error(Error error) { return with_controls_shown(with_sign_in_hint(std::move(error))); }

int64_t count_member(const json& answer, const char* name) {
  auto found = answer.is_object() ? answer.find(name) : answer.end();
  if (found == answer.end()) return 0;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<int64_t>();
  if (found->is_number_unsigned() && found->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(found->get<uint64_t>());
  return 0;
}

bool has_member(const json& object, const char* name) { return object.is_object() && object.contains(name); }

void print_deploy_summary(const json& answer, const std::string& sent_version, std::ostream& out) {
  std::string id = json_value_text(answer, "deployment_id");
  std::string version = has_member(answer, "version") ? json_value_text(answer, "version") : sent_version;
  out << "OK: deployment " << id << " started (v" << version << ")\n"
      << "  delivered=" << count_member(answer, "delivered") << " failed=" << count_member(answer, "failed")
      << " skipped=" << count_member(answer, "skipped") << "\n";
  if (has_member(answer, "start_error") && !answer["start_error"].is_null())
    out << "  note: " << json_value_text(answer, "start_error") << "\n";
  const bool text_id = has_member(answer, "deployment_id") && answer["deployment_id"].is_string();
  out << "  track it with `zav ota status " << (text_id ? id : std::string()) << "`\n";
}

CommandOutcome print_answer(Result<json> answer) {
  if (!answer) return request_error(std::move(answer).error());
  std::cout << dump_printable_json(*answer, 2) << "\n";
  return CommandOutcome::success();
}

}  // namespace

CommandOutcome run_ota_deploy(const OtaDeployArgs& args) {
  auto session = online_session();
  if (!session) return std::move(session).error();
  tools::OtaDeployment deployment{args.binary.string(), args.version, args.group, args.project, args.name,
                                  args.device_types,    args.max_in_flight, args.retries};
  auto answer = tools::deploy_ota(*session, deployment);
  if (!answer) return request_error(std::move(answer).error());
  print_deploy_summary(*answer, args.version, std::cout);
  return CommandOutcome::success();
}

CommandOutcome run_ota_status(const OtaStatusArgs& args) {
  auto session = online_session();
  if (!session) return std::move(session).error();
  return print_answer(tools::fetch_ota_status(*session, args.deployment_id));
}

CommandOutcome run_ota_deployments() {
  auto session = online_session();
  if (!session) return std::move(session).error();
  return print_answer(tools::list_ota_deployments(*session));
}

CommandOutcome run_ota_devices() {
  auto session = online_session();
  if (!session) return std::move(session).error();
  return print_answer(tools::list_ota_devices(*session));
}

}  // namespace zav
