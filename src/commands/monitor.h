#pragma once
// `zav monitor`: a board's serial output, line by line, until Ctrl+C, until
// --timeout seconds have passed, or until the port fails.

#include <ostream>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

// Header on standard error, the board's lines on standard output.
CommandOutcome run_serial_monitor(const MonitorArgs& args);
// The same with the two streams given.
CommandOutcome run_serial_monitor_to(const MonitorArgs& args, std::ostream& out, std::ostream& err);

}  // namespace zav
