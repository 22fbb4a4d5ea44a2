#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"
#include "tools/cloud/repair_request.h"

namespace zav {

CommandOutcome run_repair(const RepairArgs& args);

// The framed diagnosis: class, confidence, build, root cause, alternatives.
void print_repair_report(const tools::RepairOutput& output, std::ostream& out);

}  // namespace zav
