#include "commands/monitor.h"

namespace zav {

CommandOutcome run_serial_monitor(const MonitorArgs& args) {
  (void)args;
  return not_available_yet("monitor");
}

}  // namespace zav
