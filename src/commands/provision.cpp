#include "commands/provision.h"

namespace zav {

CommandOutcome run_provision(const BatchArgs& args) {
  (void)args;
  return not_available_yet("provision batch");
}

}  // namespace zav
