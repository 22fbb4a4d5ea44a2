#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_install_deps(const InstallDepsArgs& args);

}  // namespace zav
