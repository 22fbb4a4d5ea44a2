#include "commands/auth.h"

namespace zav {

CommandOutcome run_auth_login(const AuthLoginArgs& args) {
  (void)args;
  return not_available_yet("auth login");
}

CommandOutcome run_auth_logout(const AuthLogoutArgs& args) {
  (void)args;
  return not_available_yet("auth logout");
}

CommandOutcome run_auth_status() {
  return not_available_yet("auth status");
}

}  // namespace zav
