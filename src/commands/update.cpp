#include "commands/update.h"

namespace zav {

CommandOutcome run_update_or_diagnose(const UpdateArgs& args) {
  (void)args;
  return not_available_yet("update");
}

}  // namespace zav
