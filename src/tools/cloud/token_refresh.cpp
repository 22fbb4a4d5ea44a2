#include "tools/cloud/token_refresh.h"

#include <mutex>

#include "config/config.h"
#include "platform/exclusive_file.h"
#include "tools/cloud/platform_auth.h"

namespace zav::tools {
namespace {

// Threads of one process queue here; the lock file orders the processes.
std::mutex& refresh_mutex() {
  static std::mutex mutex;
  return mutex;
}

SessionEnded ended(SessionEnd why, Error cause) { return SessionEnded{why, std::move(cause), clear_platform_tokens()}; }

SessionEnded renewal_failed(Error cause) { return ended(SessionEnd::renewal_failed, std::move(cause)); }

}  // namespace

std::filesystem::path refresh_lock_path() { return config_dir() / "refresh.lock"; }

Result<RenewedToken, RenewalFailure> renew_session(const std::string& server, const SessionTokens& rejected,
                                                   const std::function<void()>& before_refresh,
                                                   std::chrono::milliseconds lock_wait) {
  if (!rejected.refresh_token)
    return Fail(ended(SessionEnd::no_refresh_token, Error(ErrorKind::unauthenticated, "no refresh token stored")));
  std::lock_guard lock(refresh_mutex());
  auto held = platform::lock_file(refresh_lock_path(), lock_wait);
  // A read-only state folder holds no lock: renew without it, as no process
  // there can store a pair either. A refresh that is merely slow, or a lock
  // file we cannot use, says nothing about the session: keep the pair.
  if (!held && held.error().kind() != ErrorKind::read_only) {
    const std::string lock = refresh_lock_path().string();
    const std::string what = held.error().kind() == ErrorKind::timed_out
                                 ? "gave up waiting for another zav process to renew the session: " + lock + " "
                                 : "could not lock " + lock + ": ";
    return Fail(RefreshLockNotTaken{held.error().with_context(what + held.error().message())});
  }
  // Read under the lock: a call that waited here finds the pair the first one stored.
  auto stored = read_stored_platform_tokens();
  if (!stored) return Fail(renewal_failed(std::move(stored).error()));
  if (stored->access_token && *stored->access_token != rejected.access_token)
    return RenewedToken{*stored->access_token, Status()};
  if (!stored->refresh_token)
    return Fail(renewal_failed(Error(ErrorKind::unauthenticated, "no refresh token stored")));
  if (before_refresh) before_refresh();
  auto renewed = refresh_tokens(server, *stored->refresh_token);
  if (!renewed) return Fail(renewal_failed(std::move(renewed).error()));
  Status saved = set_platform_tokens(renewed->access_token, renewed->refresh_token);
  return RenewedToken{renewed->access_token, std::move(saved)};
}

}  // namespace zav::tools
