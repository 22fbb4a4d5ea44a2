#include "tools/token_refresh.h"

#include <mutex>

#include "config/config.h"
#include "platform/exclusive_file.h"
#include "tools/platform_auth.h"

namespace zav::tools {
namespace {

// Threads of one process queue here; the lock file orders the processes.
std::mutex& refresh_mutex() {
  static std::mutex mutex;
  return mutex;
}

Error expired(Error why) {
  (void)clear_platform_tokens();
  return why;
}

}  // namespace

std::filesystem::path refresh_lock_path() { return config_dir() / "refresh.lock"; }

Result<RenewedToken> renew_access_token(const std::string& server, const std::string& rejected_access_token,
                                        const std::function<void()>& before_refresh) {
  std::lock_guard lock(refresh_mutex());
  auto held = platform::lock_file(refresh_lock_path(), kRefreshLockWait);
  if (!held) return expired(std::move(held).error().with_context("could not lock " + refresh_lock_path().string()));
  // Read under the lock: a call that waited here finds the pair the first one stored.
  auto diagnosis = load_diagnosis_config();
  if (!diagnosis) return expired(std::move(diagnosis).error());
  if (diagnosis->access_token && *diagnosis->access_token != rejected_access_token)
    return RenewedToken{*diagnosis->access_token, Status()};
  if (!diagnosis->refresh_token) return expired(Error("no refresh token stored"));
  if (before_refresh) before_refresh();
  auto renewed = refresh_tokens(server, *diagnosis->refresh_token);
  if (!renewed) return expired(std::move(renewed).error());
  Status stored = set_platform_tokens(renewed->access_token, renewed->refresh_token);
  return RenewedToken{renewed->access_token, std::move(stored)};
}

}  // namespace zav::tools
