#include "commands/flash.h"

namespace zav {

CommandOutcome run_compile_command(const CompileArgs& args) {
  (void)args;
  return not_available_yet("compile");
}

CommandOutcome run_flash_command(const FlashArgs& args) {
  (void)args;
  return not_available_yet("flash");
}

CommandOutcome run_clean_command() {
  return not_available_yet("clean");
}

}  // namespace zav
