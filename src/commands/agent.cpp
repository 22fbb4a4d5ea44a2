// `zav agent PROMPT`: hands a task to the platform's cloud agent, which works
// on this bench through the local MCP server, and shows the run's events as
// they arrive. A run whose end reports failure makes the command fail.
#include "commands/agent.h"

#include <deque>
#include <iostream>

#include "base/unicode_trim.h"
#include "commands/platform_text.h"
#include "commands/sign_in_words.h"
#include "config/config_snapshot.h"
#include "tools/cloud/agent_event.h"
#include "tools/cloud/agent_run.h"
#include "tools/run/terminal_style.h"

namespace zav {
namespace {

// The latest replies, up to a total size; the earliest go first.
class KeptReplies {
 public:
  // Drops the oldest replies while the total size is over kAgentRepliesLimit, but never the
  // newest, so one reply larger than the limit is still kept whole; each drop is counted for the
  // warning in print_replies.
  void add(std::string reply) {
    held_ += reply.size();
    replies_.push_back(std::move(reply));
    while (held_ > tools::kAgentRepliesLimit && replies_.size() > 1) {
      held_ -= replies_.front().size();
      replies_.pop_front();
      ++dropped_;
    }
  }
  const std::deque<std::string>& replies() const { return replies_; }
  size_t dropped() const { return dropped_; }

 private:
  std::deque<std::string> replies_;
  // Sum of the sizes of the replies now held.
  uint64_t held_ = 0;
  size_t dropped_ = 0;
};

struct AgentOutput {
  bool no_stream = false;
  bool colors = false;
  KeptReplies replies;
  bool failed = false;
};

void line(std::ostream& out, const std::string& text) { out << text << '\n' << std::flush; }

// One event: prints what the mode shows, keeps replies; false at the end of the run.
bool parse_agent_event(const std::string& name, const std::string& data, AgentOutput& o) {
  using Kind = tools::AgentEvent::Kind;
  tools::AgentEvent event = tools::decode_agent_event(name, data);
  // Controls are made visible before the text is kept or printed, so both the live lines and the
  // replies printed at the end show them escaped.
  event.text = visible_controls(event.text);
  // Replies are kept in every mode, though print_replies shows them only under no_stream.
  if (event.kind == Kind::reply) o.replies.add(event.text);
  const bool live = !o.no_stream;
  switch (event.kind) {
    case Kind::reply: if (live) line(std::cout, green("✓ agent: " + event.text, o.colors)); break;
    case Kind::agent_error: if (live) line(std::cerr, red("✗ " + event.text, o.colors)); break;
    case Kind::edit: if (live) line(std::cout, blue("✎ agent: " + event.text, o.colors)); break;
    case Kind::info: if (live) line(std::cout, dim("  " + event.text, o.colors)); break;
    case Kind::command: if (live) line(std::cout, cyan("→ agent: " + event.text, o.colors)); break;
    // An error event is printed even under no_stream, unlike the events above.
    case Kind::error: line(std::cerr, red("✗ " + event.text, o.colors)); break;
    case Kind::queued:
      if (live)
        line(std::cerr, dim(event.position ? "queued (position " + std::to_string(*event.position) + ")" : "queued",
                               o.colors));
      break;
    // The end of the run is the only event that returns false; a failed end is printed in every
    // mode and makes the command fail.
    case Kind::done:
      if (!event.ok) {
        o.failed = true;
        line(std::cerr, red("✗ agent run failed: " + event.text, o.colors));
      }
      return false;
    case Kind::ignored: break;
  }
  return true;
}

void print_replies(const KeptReplies& kept, bool colors) {
  if (kept.dropped())
    line(std::cerr, yellow("warning: the first " + std::to_string(kept.dropped()) + " replies are left out: only the last " +
                               tools::byte_size_text(tools::kAgentRepliesLimit) + " of replies are kept",
                           colors));
  const auto& replies = kept.replies();
  std::string joined;
  // Replies are separated by a blank line: "a" and "b" print as "a\n\nb".
  for (size_t i = 0; i < replies.size(); ++i) joined += (i ? "\n\n" : "") + replies[i];
  line(std::cout, replies.empty() ? "(no reply)" : joined);
}

}  // namespace

CommandOutcome run_agent(const AgentArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (snapshot.load_error) return *snapshot.load_error;
  const Config& config = snapshot.config;
  // Each of the agent URL, the project and the MCP URL is taken from the command line when given,
  // otherwise from config.agent.
  tools::AgentRunRequest request{args.agent_url.value_or(config.agent.server_url),
                                 args.project ? args.project : config.agent.project_id, args.prompt,
                                 args.mcp_url.value_or(config.agent.local_mcp_url)};
  // The token is checked before the URL, so a user who has not signed in sees the sign-in hint
  // first.
  if (!config.diagnosis.access_token) return with_sign_in_hint(Error(ErrorKind::unauthenticated, "not authenticated"));
  if (is_blank(request.agent_url)) return Error("no agent URL — set agent.server_url or pass --agent-url");

  AgentOutput output{args.no_stream, stdout_colors_enabled(), {}, false};
  // A blank MCP URL skips the check; an unreachable server only warns, and the run still goes
  // ahead.
  if (!is_blank(request.mcp_url) && !tools::local_mcp_reachable(request.mcp_url))
    line(std::cerr, yellow("warning: local zav MCP not reachable at " + request.mcp_url +
                               "; hardware tools won't work. Start it with `zav mcp`.",
                           output.colors));

  tools::AgentRunHooks hooks;
  // Events update `output` by reference, which the run's result below is then read from.
  hooks.on_event = [&](const std::string& name, const std::string& data) {
    return parse_agent_event(name, data, output);
  };
  hooks.before_refresh = [] { line(std::cerr, "Session expired, refreshing…"); };
  if (auto ran = tools::run_cloud_agent(request, config.diagnosis, hooks); !ran) {
    tools::AgentRunFailure failure = std::move(ran).error();
    // A failure that ended the session gets its own error; any other failure is returned with its
    // controls shown.
    if (failure.session_end) return session_ended_error(*failure.session_end);
    return with_controls_shown(std::move(failure.error));
  }
  // Under no_stream the kept replies are printed once the stream has ended, before a failed run is
  // reported.
  if (args.no_stream) print_replies(output.replies, output.colors);
  if (output.failed) return Error("the cloud agent run failed");
  return CommandOutcome::success();
}

}  // namespace zav
