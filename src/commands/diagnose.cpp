#include "commands/diagnose.h"

namespace zav {

CommandOutcome run_diagnose(const DiagnoseArgs& args) {
  (void)args;
  return not_available_yet("diagnose");
}

}  // namespace zav
