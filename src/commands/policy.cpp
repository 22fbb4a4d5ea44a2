#include "commands/policy.h"

namespace zav {

CommandOutcome run_policy_command(const PolicyArgs& args) {
  (void)args;
  return not_available_yet("policy");
}

}  // namespace zav
