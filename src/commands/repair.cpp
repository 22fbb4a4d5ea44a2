#include "commands/repair.h"

namespace zav {

CommandOutcome run_repair(const RepairArgs& args) {
  (void)args;
  return not_available_yet("repair");
}

}  // namespace zav
