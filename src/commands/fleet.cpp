#include "commands/fleet.h"

namespace zav {

CommandOutcome run_fleet(const FleetArgs& args) {
  (void)args;
  return not_available_yet("fleet");
}

}  // namespace zav
