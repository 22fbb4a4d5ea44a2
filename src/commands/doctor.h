/*
 * Entry points for `zav doctor` and `zav status`, each printing its report.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_doctor();
CommandOutcome run_status();

}  // namespace zav
