#include "commands/debug.h"

namespace zav {

CommandOutcome run_debug_check(const DebugCheckArgs& args) {
  (void)args;
  return not_available_yet("debug check");
}

CommandOutcome run_debug_repl(const DebugStartArgs& args) {
  (void)args;
  return not_available_yet("debug");
}

}  // namespace zav
