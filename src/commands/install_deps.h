#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_install_deps(const InstallDepsArgs& args);

// Installs PlatformIO through pip when it is missing, printing its lines
// ("  installing platformio…", the reason of a failure); true when it is
// there afterwards. Shared with `init`.
bool ensure_platformio();

}  // namespace zav
