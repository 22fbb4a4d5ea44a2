#pragma once

#include <ostream>

#include "commands/args.h"
#include "commands/outcome.h"
#include "tools/boards/pi_probe.h"

namespace zav {

// Runs the probe once, prints the report (or its JSON) and ends the process:
// 0 when a candidate accepts SSH, 1 otherwise.
CommandOutcome run_pi_probe(const PiProbeArgs& args);
CommandOutcome run_pi_probe_with(const PiProbeArgs& args, const tools::PiProbeSources& sources, std::ostream& out);

void print_pi_report(const tools::PiProbeResult& result, std::ostream& out);
std::string pi_probe_json(const tools::PiProbeResult& result);

}  // namespace zav
