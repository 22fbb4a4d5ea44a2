#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_debug_check(const DebugCheckArgs& args);
CommandOutcome run_debug_repl(const DebugStartArgs& args);

}  // namespace zav
