#pragma once
// The build commands: compile (report or JSON), flash (compile and upload with
// the tool's lines shown indented) and clean (remove the temporary build folders).

#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_compile_command(const CompileArgs& args);
CommandOutcome run_flash_command(const FlashArgs& args);
CommandOutcome run_clean_command();

// The flash command's line callback: four spaces and the trimmed line on
// standard output; blank lines print nothing.
void print_indented_line(const std::string& line);

}  // namespace zav
