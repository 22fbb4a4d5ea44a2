#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_auth_login(const AuthLoginArgs& args);
CommandOutcome run_auth_logout(const AuthLogoutArgs& args);
CommandOutcome run_auth_status();

}  // namespace zav
