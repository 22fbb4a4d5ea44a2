#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"
#include "config/config_snapshot.h"
#include "tools/cloud/platform_auth.h"

namespace zav {

// The sign-in of `auth login` as other commands run it: by password when both
// are given, else in the browser; the pair is stored, offline mode ends, and
// the "Authenticated …" line is printed. The pair is handed back.
Result<tools::LoginPayload> sign_in_and_store(const ConfigSnapshot& snapshot, const AuthLoginArgs& args);

CommandOutcome run_auth_login(const AuthLoginArgs& args);
CommandOutcome run_auth_logout(const AuthLogoutArgs& args);
CommandOutcome run_auth_status();

}  // namespace zav
