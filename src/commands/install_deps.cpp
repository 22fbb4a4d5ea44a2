#include "commands/install_deps.h"

namespace zav {

CommandOutcome run_install_deps(const InstallDepsArgs& args) {
  (void)args;
  return not_available_yet("install-deps");
}

}  // namespace zav
