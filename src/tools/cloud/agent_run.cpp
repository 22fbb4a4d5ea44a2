#include "tools/cloud/agent_run.h"

#include <nlohmann/json.hpp>

#include "base/outside_json.h"
#include "base/utf8.h"
#include "tools/cloud/event_stream.h"
#include "tools/cloud/http_client.h"
#include "tools/cloud/platform_request.h"
#include "tools/cloud/token_refresh.h"

namespace zav::tools {
namespace {

struct AgentAnswer {
  long status = 0;
  std::string failure_body;  // the body of an answer outside 2xx
};

bool success_status(long status) { return status >= 200 && status <= 299; }

Error refused_answer(const std::string& why) {
  return Error(why).with_context("invalid answer from agent server: " + why);
}

// One exchange; a successful answer's body goes through the event reader as
// it arrives and is not kept. With `renewable` a 401 asks for a renewal, and
// its body is not read.
Result<AgentAnswer> post_agent_run(const AgentRunRequest& run, const std::string& access_token,
                                   const AgentEventSink& on_event, bool renewable) {
  HttpRequest http;
  http.method = HttpMethod::post;
  http.url = platform_base_url(run.agent_url) + "/v1/agent/run";
  http.headers = {{"Authorization", "Bearer " + access_token},
                  {"Accept", "text/event-stream"},
                  {"Content-Type", "application/json"}};
  if (run.project) http.headers.emplace_back("X-Zav-Project", *run.project);
  http.body = agent_run_body(run);
  http.timeout = std::chrono::seconds(0);
  http.connect_timeout = kAgentConnectTimeout;
  http.stall_timeout = kAgentStallTimeout;
  http.follow_redirects = false;  // the bearer token goes to the agent service only
  http.body_limit = kNoBodyLimit;  // bounded below: one event, or a failure's body
  http.drop_401_body = renewable;

  AgentAnswer answer;
  bool failure_over_limit = false;
  EventStreamReader reader(on_event, kAgentEventLimit);
  http.on_body_piece = [&](long status, std::string_view piece) {
    answer.status = status;
    if (success_status(status)) return reader.feed(piece);
    if (answer.failure_body.size() + piece.size() > kAgentFailureLimit) {
      failure_over_limit = true;
      return false;
    }
    answer.failure_body.append(piece);
    return true;
  };
  HttpResult sent = http_send(http);
  if (!sent && sent.error().stage == HttpFailure::Stage::request)
    return Error(ErrorKind::unavailable, sent.error().message).with_context("could not reach agent server");
  if (failure_over_limit)
    return refused_answer("answer larger than the " + byte_size_text(kAgentFailureLimit) + " limit");
  if (reader.over_limit())
    return refused_answer("event larger than the " + byte_size_text(kAgentEventLimit) + " limit");
  answer.status = sent ? sent->status : sent.error().status;
  if (success_status(answer.status)) reader.finish(/*cut=*/!sent);
  return answer;
}

// The body's string "error", else the whole body.
std::string failure_message(const std::string& body) {
  auto parsed = parse_outside_json(body);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) return error->get<std::string>();
  }
  return body;
}

Result<void, AgentRunFailure> read_answer(const AgentAnswer& answer) {
  if (success_status(answer.status)) return {};
  return Fail(AgentRunFailure{Error("agent server returned " + std::to_string(answer.status) + ": " +
                                    failure_message(to_utf8_lossy(answer.failure_body)))});
}

Fail<AgentRunFailure> failed(Error error) { return Fail(AgentRunFailure{std::move(error)}); }

// A failure to forget the pair is the one error that outranks the expiry.
Fail<AgentRunFailure> not_renewed(RenewalFailure failure) {
  if (auto* locked = std::get_if<RefreshLockNotTaken>(&failure)) return failed(std::move(locked->error));
  SessionEnded& ended = std::get<SessionEnded>(failure);
  if (!ended.cleared) return failed(std::move(ended.cleared).error());
  return Fail(AgentRunFailure{Error(ErrorKind::unauthenticated, "session expired"), ended.why});
}

}  // namespace

bool local_mcp_reachable(const std::string& mcp_url, std::chrono::seconds timeout) {
  HttpRequest http;
  http.url = mcp_url;
  http.timeout = timeout;
  // The head is the answer: a server may hold a GET open as an event stream.
  http.on_body_piece = [](long, std::string_view) { return false; };
  HttpResult answer = http_send(http);
  return answer.ok() || answer.error().stage == HttpFailure::Stage::body;
}

std::string agent_run_body(const AgentRunRequest& request) {
  return nlohmann::json{{"prompt", request.prompt}, {"zavMcpUrl", request.mcp_url}}.dump();
}

Result<void, AgentRunFailure> run_cloud_agent(const AgentRunRequest& request, const DiagnosisConfig& diagnosis,
                                              const AgentRunHooks& hooks) {
  const std::string access_token = diagnosis.access_token.value_or("");
  auto answer = post_agent_run(request, access_token, hooks.on_event, /*renewable=*/true);
  if (!answer) return failed(std::move(answer).error());
  if (answer->status != 401) return read_answer(*answer);

  auto renewed = renew_session(diagnosis.server_url, SessionTokens{access_token, diagnosis.refresh_token},
                               hooks.before_refresh);
  if (!renewed) return not_renewed(std::move(renewed).error());
  if (!renewed->stored) return failed(std::move(renewed->stored).error());
  answer = post_agent_run(request, renewed->access_token, hooks.on_event, /*renewable=*/false);
  if (!answer) return failed(std::move(answer).error());
  return read_answer(*answer);
}

}  // namespace zav::tools
