/*
 * Encodes repair requests, decodes and re-encodes the platform's diagnosis answer, and sends the
 * request. `request_repair` posts the JSON from `repair_request_json` and reads a 2xx body with
 * `read_repair_output`, whose record is built once and shared by every call. `repair_output_json`
 * writes a decoded answer back out in the same shape the decoder reads.
 */
#include "tools/cloud/repair_request.h"

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "tools/cloud/http_client.h"

namespace zav::tools {
namespace {

using strict_json::WhenMissing;
using ordered = nlohmann::ordered_json;

// Every member is required except "candidates", whose absence gives an empty list; "confidence" is
// read as a double.
const strict_json::Record<RepairOutput>& repair_output_record() {
  static const strict_json::Record<RepairOutput> record = [] {
    strict_json::Record<Candidate> candidate("Candidate");
    candidate.text("crash_class", &Candidate::crash_class, WhenMissing::fail)
        .text("explanation", &Candidate::explanation, WhenMissing::fail);
    strict_json::Record<DiagnosisOutput> diagnosis("DiagnosisOutput");
    diagnosis.text("crash_class", &DiagnosisOutput::crash_class, WhenMissing::fail)
        .text("root_cause", &DiagnosisOutput::root_cause, WhenMissing::fail)
        .f64("confidence", &DiagnosisOutput::confidence, WhenMissing::fail)
        .record_list("candidates", &DiagnosisOutput::candidates, candidate, WhenMissing::use_default);
    strict_json::Record<RepairOutput> output("RepairOutput");
    output.record("diagnosis", &RepairOutput::diagnosis, diagnosis, WhenMissing::fail)
        .text("build_id_used", &RepairOutput::build_id_used, WhenMissing::fail);
    return output;
  }();
  return record;
}

// Writes with no indentation and no ASCII escaping, and replaces invalid UTF-8 in any text instead
// of letting the dump throw.
std::string compact(const ordered& value) { return value.dump(-1, ' ', false, ordered::error_handler_t::replace); }

}  // namespace

std::string repair_request_json(const RepairRequest& request) {
  // ordered_json keeps insertion order, so a request with only a board gives
  // {"serial_output":"...","board":"..."}.
  ordered body = {{"serial_output", request.serial_output}};
  if (request.build_id) body["build_id"] = *request.build_id;
  if (request.board) body["board"] = *request.board;
  return compact(body);
}

Result<RepairOutput> read_repair_output(std::string_view text) {
  return strict_json::read_record(text, repair_output_record(), strict_json::TextSource::outside);
}

std::string repair_output_json(const RepairOutput& output) {
  // Starts as an empty array so that "candidates" is written as [] when there are none, which the
  // decoder accepts.
  ordered candidates = ordered::array();
  for (const Candidate& c : output.diagnosis.candidates)
    candidates.push_back({{"crash_class", c.crash_class}, {"explanation", c.explanation}});
  const DiagnosisOutput& d = output.diagnosis;
  ordered diagnosis = {{"crash_class", d.crash_class},
                       {"root_cause", d.root_cause},
                       {"confidence", d.confidence},
                       {"candidates", std::move(candidates)}};
  return compact(ordered{{"diagnosis", std::move(diagnosis)}, {"build_id_used", output.build_id_used}});
}

Result<RepairOutput> request_repair(const std::string& server, const std::string& access_token,
                                    const RepairRequest& request, std::chrono::seconds timeout) {
  HttpRequest http;
  http.method = HttpMethod::post;
  http.url = server + "/repair";
  http.headers = {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}};
  http.body = repair_request_json(request);
  http.timeout = timeout;
  http.follow_redirects = false;
  http.drop_401_body = true;  // a 401 asks for a renewal, whatever it says
  HttpResult answer = http_send(http);
  // An oversized answer is reported as an unparseable response, not as an unreachable server.
  if (!answer && answer.error().over_limit)
    return Error(answer.error().message).with_context("failed to parse repair response: " + answer.error().message);
  if (!answer)
    return Error(ErrorKind::unavailable, answer.error().message).with_context("failed to reach diagnosis server");
  // No renewal happens here; the caller gets `ErrorKind::unauthenticated` and decides what to do.
  if (answer->status == 401) return Error(ErrorKind::unauthenticated, "unauthorized (HTTP 401)");
  if (answer->status < 200 || answer->status > 299)
    return Error("server returned HTTP " + status_line_text(answer->status) + ": " + to_utf8_lossy(answer->body));
  auto output = read_repair_output(answer->body);
  if (!output) return std::move(output).error().with_context("failed to parse repair response");
  return output;
}

}  // namespace zav::tools
