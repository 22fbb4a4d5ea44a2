/*
 * Asks the fleet service for one batch credential and writes it out. The body is built from the
 * project and an optional count, posted with the fleet secret and no redirects, and a 2xx answer
 * is decoded into the bootstrap header plus batch id and lifetime. Failures are told apart in
 * order: an answer past the size limit, an unreachable service, a status outside 2xx with the
 * body's error text, then a body that does not hold the header.
 */
#include "tools/cloud/batch_provision.h"

#include <nlohmann/json.hpp>

#include "base/outside_json.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "tools/cloud/http_client.h"
#include "tools/cloud/platform_request.h"

namespace zav::tools {
namespace {

using nlohmann::json;

// The body's string "error", else the whole body.
std::string failure_message(const std::string& body) {
  auto parsed = parse_outside_json(body);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) return error->get<std::string>();
  }
  return body;
}

Result<BatchCredential> decode_credential(const std::string& body) {
  auto parsed = parse_outside_json(body);
  // Nested too deep or not JSON at all; why stays underneath.
  if (!parsed) return Error(parsed.error().message).with_context("invalid response from fleet");
  json answer = std::move(parsed).value();
  auto header = answer.is_object() ? answer.find("bootstrap_header") : answer.end();
  if (!answer.is_object() || header == answer.end() || !header->is_string())
    return Error("fleet did not return the bootstrap header content");
  // Defaults stay when a member is missing or of the wrong type: batch id "?" and 24 hours, so a
  // negative or fractional expiry also keeps 24.
  BatchCredential credential{header->get<std::string>(), "?", 24};
  if (auto id = answer.find("batch_id"); id != answer.end() && id->is_string()) credential.batch_id = id->get<std::string>();
  if (auto hours = answer.find("expires_in_hours"); hours != answer.end() && hours->is_number_unsigned())
    credential.expires_in_hours = hours->get<uint64_t>();
  return credential;
}

}  // namespace

std::string batch_provision_body(const BatchProvisionRequest& request) {
  json body = {{"project_id", request.project}};
  // The count is included whenever it is set, so a count of zero is still sent.
  if (request.count) body["count"] = *request.count;
  return body.dump();
}

Result<BatchCredential> provision_batch(const BatchProvisionRequest& request, std::chrono::seconds timeout) {
  const std::string fleet = platform_base_url(request.fleet_url);
  HttpRequest http;
  http.method = HttpMethod::post;
  http.url = fleet + "/internal/provision-batch";
  http.headers = {{"X-Fleet-Secret", request.secret}, {"Content-Type", "application/json"}};
  http.body = batch_provision_body(request);
  http.timeout = timeout;
  // A redirect would carry the secret header to wherever it points.
  http.follow_redirects = false;
  HttpResult answer = http_send(http);
  // An answer past the size limit is reported as an invalid response rather than judged by its
  // status.
  if (!answer && answer.error().over_limit)
    return Error(answer.error().message).with_context("invalid response from fleet: " + answer.error().message);
  if (!answer && answer.error().stage == HttpFailure::Stage::request)
    return Error(ErrorKind::unavailable, answer.error().message).with_context("could not reach fleet at " + fleet);
  // A failure after the request stage still carries its status. For example, a transfer that broke
  // during the body with status 200 passes the range check, decodes an empty body and fails there
  // as an invalid response.
  long status = answer ? answer->status : answer.error().status;
  // The bytes are made valid UTF-8 so the failure message and JSON parse always get text.
  std::string body = answer ? to_utf8_lossy(answer->body) : std::string();
  if (status < 200 || status > 299)
    return Error("fleet returned " + std::to_string(status) + ": " + failure_message(body));
  return decode_credential(body);
}

Status write_credentials_header(const std::filesystem::path& out, const std::string& header) {
  // On failure the error gains the target path as context.
  if (auto written = platform::replace_file(out, header); !written)
    return std::move(written).error().with_context("could not write " + out.string());
  return Status::success();
}

}  // namespace zav::tools
