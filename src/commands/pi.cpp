#include "commands/pi.h"

namespace zav {

CommandOutcome run_pi_probe(const PiProbeArgs& args) {
  (void)args;
  return not_available_yet("pi probe");
}

}  // namespace zav
