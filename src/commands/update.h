#pragma once
// `zav update`: check for a newer release, install it into a standalone copy,
// refuse for copies it does not manage, and on failure name the stage and run
// the doctor report. `--background` is the detached run the automatic check
// starts.

#include <ostream>

#include "base/error.h"
#include "commands/args.h"
#include "commands/outcome.h"
#include "config/config_snapshot.h"
#include "tools/upkeep/update_state.h"

namespace zav {

// The update step: an exit code (2 from a check that found a newer release,
// 1 for a refusal) or the failure of a stage.
Result<int, tools::UpdateError> run_update_command(const ConfigSnapshot& snapshot, bool background, bool check,
                                                   std::ostream& out);

CommandOutcome run_update_or_diagnose(const UpdateArgs& args);

}  // namespace zav
