#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_compile_command(const CompileArgs& args);
CommandOutcome run_flash_command(const FlashArgs& args);
CommandOutcome run_clean_command();

}  // namespace zav
