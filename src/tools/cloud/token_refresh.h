#pragma once
// The one rule by which every platform client renews an expired access token:
// on a 401 the stored refresh token buys a new pair, which is stored, and the
// request is sent once more; without a refresh token, or when the refresh
// fails, the stored pair is removed. Refreshes are taken one at a time by all
// zav processes of the user (the lock file refresh.lock beside config.json):
// refresh tokens are single-use, so two clients that met the same 401 and
// refreshed each would sign the user out. A read-only state folder can hold
// no lock (nor the new pair): there the refresh goes ahead without it.
//
// What a client does beyond that (whether a failure to store or remove the
// pair ends its request, what it says) is its own: the outcome carries both.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"

namespace zav::tools {

// The longest wait for another process's refresh: a refresh itself is bounded
// by its 15 s time-out.
inline constexpr std::chrono::seconds kRefreshLockWait{60};

std::filesystem::path refresh_lock_path();

// The pair a refused request went out with, as the call's snapshot holds it.
struct SessionTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;  // an empty one counts as held
};

struct RenewedToken {
  std::string access_token;  // to send with the repeated request
  Status stored;             // whether the new pair reached the configuration
};

// Why a refused session could not be renewed.
enum class SessionEnd {
  no_refresh_token,  // the call held none: nothing was asked of the platform
  renewal_failed,    // the stored pair or the refresh failed
};

struct SessionEnded {
  SessionEnd why;
  Error cause;
  Status cleared;  // the removal of the stored pair, which always follows
};

// The refresh lock could not be taken: another process held it for the whole
// wait (`error` of ErrorKind::timed_out), or something that cannot be locked
// stands at its name. That says nothing about the session: nothing was asked
// of the platform and the stored pair is kept. `error` names the lock and why.
struct RefreshLockNotTaken {
  Error error;
};

using RenewalFailure = std::variant<SessionEnded, RefreshLockNotTaken>;

// Called after a request to `server` carrying `rejected.access_token` was
// answered with 401. When another call, in this process or another, has
// renewed that token meanwhile, the stored one is handed back without a
// refresh. `before_refresh` runs just before the refresh request (the
// command-line clients print a note there). `lock_wait` bounds the wait for
// another process's refresh.
Result<RenewedToken, RenewalFailure> renew_session(const std::string& server, const SessionTokens& rejected,
                                                   const std::function<void()>& before_refresh = {},
                                                   std::chrono::milliseconds lock_wait = kRefreshLockWait);

}  // namespace zav::tools
