#pragma once
// The events of a cloud agent run, decoded from their name and data text into
// what a caller shows: replies and progress of the agent, errors, the place in
// the queue, and the end of the run with its outcome.

#include <cstdint>
#include <optional>
#include <string>

namespace zav::tools {

struct AgentEvent {
  enum class Kind {
    ignored,      // a name or agent kind the program does not show
    reply,        // the agent's answer
    agent_error,  // the agent reports an error in its work
    edit,         // the agent changed a file
    info,         // progress and command output
    command,      // the agent runs a command
    error,        // the service reports an error
    queued,       // the run waits for a worker
    done,         // the run has ended
  };
  Kind kind = Kind::ignored;
  std::string text;                  // content, message, or the reason a run failed
  std::optional<uint64_t> position;  // queued: the place in the queue, when given
  bool ok = false;                   // done: only an explicit success counts
};

// Data that is not JSON counts as null: every member is then missing, as is a
// member of the wrong type.
AgentEvent decode_agent_event(const std::string& name, const std::string& data);

}  // namespace zav::tools
