#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_update_or_diagnose(const UpdateArgs& args);

}  // namespace zav
