#pragma once
// `zav diagnose`: classify a crash from serial text given on the command line,
// read from standard input ("--serial -") or captured from the board, and
// print a short summary or the full report as JSON.

#include <iosfwd>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_diagnose(const DiagnoseArgs& args);
CommandOutcome run_diagnose_with(const DiagnoseArgs& args, std::ostream& out);

}  // namespace zav
