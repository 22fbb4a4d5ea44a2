#pragma once

#include "commands/args.h"
#include "commands/outcome.h"
#include "tools/build/build_backend.h"

namespace zav {

CommandOutcome run_install_deps(const InstallDepsArgs& args);

// Makes sure the back end's tool is there (installing it when it is missing)
// and prepares its toolchain, printing each step. Shared with `init`.
void ensure_backend_tool(const tools::BuildBackend& backend);

}  // namespace zav
