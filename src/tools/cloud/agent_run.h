#pragma once
// A run of the platform's cloud agent: the run request to the agent service,
// its answer read as a stream of server-sent events while it arrives, and one
// renewal of an expired session. The agent works on the bench through the
// local MCP server whose address goes with the request.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "tools/cloud/http_client.h"
#include "tools/cloud/token_refresh.h"

namespace zav::tools {

inline constexpr std::chrono::seconds kMcpReachTimeout{2};
inline constexpr std::chrono::seconds kAgentConnectTimeout{10};
// Bounds the wait for the answer and every pause within the stream.
inline constexpr std::chrono::seconds kAgentStallTimeout{30};
// A run's events are small. Nothing of the stream is kept past its event, so
// the stream's length has no limit; a stream that never ends runs until the
// user stops it, and one that stalls ends at the stall limit.
inline constexpr uint64_t kAgentEventLimit = 1 * kMiB;
// The body of a failure answer, kept for its message.
inline constexpr uint64_t kAgentFailureLimit = 64 * kMiB;
// The replies held for printing at the end of a run: the latest ones, up to this.
inline constexpr uint64_t kAgentRepliesLimit = 16 * kMiB;

// Whether anything answers a GET to `mcp_url` in time; any status counts.
bool local_mcp_reachable(const std::string& mcp_url, std::chrono::seconds timeout = kMcpReachTimeout);

struct AgentRunRequest {
  std::string agent_url;               // trailing slashes are dropped
  std::optional<std::string> project;  // sent as X-Zav-Project when known, even empty
  std::string prompt;
  std::string mcp_url;                 // sent as given, also when empty
};

// The request body: {"prompt":…,"zavMcpUrl":…}.
std::string agent_run_body(const AgentRunRequest& request);

// Takes each event's name and data; returning false ends the reading.
using AgentEventSink = std::function<bool(const std::string& name, const std::string& data)>;

struct AgentRunHooks {
  AgentEventSink on_event;
  std::function<void()> before_refresh;  // just before an expired session is renewed
};

// Why a run failed. A refused session that could not be renewed has
// `session_end` set (the stored pair has then been removed) and an
// `ErrorKind::unauthenticated` error; a failure to remove or store the pair is
// reported as itself, over the session's end.
struct AgentRunFailure {
  Error error;
  std::optional<SessionEnd> session_end = std::nullopt;
};

// POSTs the run with the stored access token of `diagnosis` and hands over the
// events of a successful answer as they arrive. A 401 renews the session once
// through `diagnosis.server_url` and repeats the request. A stream that breaks
// off or stalls ends the reading quietly: the events so far have been handed
// over. An event, or a failure answer, past its limit ends the run with an
// error that names the limit; nothing of that event is handed over.
Result<void, AgentRunFailure> run_cloud_agent(const AgentRunRequest& request, const DiagnosisConfig& diagnosis,
                                              const AgentRunHooks& hooks);

}  // namespace zav::tools
