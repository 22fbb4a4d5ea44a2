#include "commands/init.h"

namespace zav {

CommandOutcome run_init(const InitArgs& args) {
  (void)args;
  return not_available_yet("init");
}

}  // namespace zav
