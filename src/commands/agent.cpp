#include "commands/agent.h"

namespace zav {

CommandOutcome run_agent(const AgentArgs& args) {
  (void)args;
  return not_available_yet("agent");
}

}  // namespace zav
