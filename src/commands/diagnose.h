#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_diagnose(const DiagnoseArgs& args);

}  // namespace zav
