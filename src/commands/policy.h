/*
 * Declares the policy command's entry point, which shows the learned policy graph or erases it.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_policy_command(const PolicyArgs& args);

}  // namespace zav
